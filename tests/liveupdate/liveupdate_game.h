// A throwaway game for the live-update tests, the restart driver, the fuzz
// target and the benchmarks: bundled files packed by tnpack into the bundle
// archive, live-update files packed by tnpack and cut into resource blobs,
// manifests signed with openssl, zips written by Python's zipfile, and a
// "textc" resource type whose object is the file's text. Free of gtest.
#ifndef TN_TESTS_LIVEUPDATE_LIVEUPDATE_GAME_H
#define TN_TESTS_LIVEUPDATE_LIVEUPDATE_GAME_H

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <map>
#include <string>
#include <vector>
#include "resource/resource.h"
#include "resource/resource_archive.h"
#include "tdf/tdf.h"
#include "tlib/codec/crypt.h"
#include "tlib/core/hash.h"
#include "tlib/sys.h"
#include "common/spawn_wait.h"
#include "common/temp_folder.h"

namespace tnLiveUpdateTest
{
    // Programs and keys; the defaults come from the build.
    struct Tools
    {
        // Empty unless TN_TNPACK or TN_LU_TNPACK names it; unlike openssl and python3 it has no
        // default program name.
        std::string m_Tnpack;
        std::string m_OpenSSL;
        std::string m_Python;
        // Script that Game::MakeZip hands to m_Python as its first argument.
        std::string m_MakeZip;
        std::string m_PrivateKey;      // signs manifests
        std::string m_OtherPrivateKey; // a key the game does not know
        std::string m_PublicKey;       // DER, copied beside the bundle manifest
    };

    // A variable that is set but empty counts as unset. The value is returned as a copy, so later
    // changes to the environment do not reach it.
    inline std::string EnvOr(const char* name, const char* fallback)
    {
        const char* value = getenv(name);
        return value && value[0] ? value : fallback;
    }

#ifndef TN_TNPACK
#define TN_TNPACK ""
#endif
#ifndef TN_OPENSSL
#define TN_OPENSSL "openssl"
#endif
#ifndef TN_PYTHON
#define TN_PYTHON "python3"
#endif
#ifndef TN_LIVEUPDATE_MAKE_ZIP
#define TN_LIVEUPDATE_MAKE_ZIP ""
#endif
#ifndef TN_LIVEUPDATE_KEYS
#define TN_LIVEUPDATE_KEYS ""
#endif

    // TN_LU_* environment variables override the build's paths, for runs
    // outside the build tree.
    inline Tools DefaultTools()
    {
        Tools tools;
        tools.m_Tnpack = EnvOr("TN_LU_TNPACK", TN_TNPACK);
        tools.m_OpenSSL = EnvOr("TN_LU_OPENSSL", TN_OPENSSL);
        tools.m_Python = EnvOr("TN_LU_PYTHON", TN_PYTHON);
        tools.m_MakeZip = EnvOr("TN_LU_MAKE_ZIP", TN_LIVEUPDATE_MAKE_ZIP);
        // One folder holds the three keys in a fixed layout: "/k" gives "/k/game.private.pem",
        // "/k/other.private.pem" and "/k/game/game.public.der".
        std::string keys = EnvOr("TN_LU_KEYS", TN_LIVEUPDATE_KEYS);
        tools.m_PrivateKey = keys + "/game.private.pem";
        tools.m_OtherPrivateKey = keys + "/other.private.pem";
        tools.m_PublicKey = keys + "/game/game.public.der";
        return tools;
    }

    // Files and programs

    inline bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* bytes)
    {
        // Cleared before the open, so that on failure the caller holds an empty vector instead of
        // its old contents.
        bytes->clear();
        FILE* f = fopen(path.c_str(), "rb");
        if (!f)
            return false;
        uint8_t block[65536];
        size_t n;
        // Reads blocks until fread returns 0, so the size need not be known beforehand and a last
        // short block is kept at its true length.
        while ((n = fread(block, 1, sizeof(block), f)) > 0)
            bytes->insert(bytes->end(), block, block + n);
        fclose(f);
        return true;
    }

    // Drops the success flag, so a missing file looks like an empty one. Code that needs real
    // contents has to check the size, as CutBlobs and ManifestFile do with their 48 bytes.
    inline std::vector<uint8_t> ReadFileBytes(const std::string& path)
    {
        std::vector<uint8_t> bytes;
        ReadFileBytes(path, &bytes);
        return bytes;
    }

    inline bool WriteFileBytes(const std::string& path, const void* data, size_t size)
    {
        FILE* f = fopen(path.c_str(), "wb");
        if (!f)
            return false;
        // An empty input skips fwrite, since the data pointer of an empty vector may be null; the
        // file is still created with length 0.
        bool ok = size == 0 || fwrite(data, 1, size, f) == size;
        // fclose stands first so that the file is closed even after a failed write. Its own result
        // counts as well, because buffered bytes may not reach the disk until then.
        return fclose(f) == 0 && ok;
    }

    inline bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        return WriteFileBytes(path, bytes.data(), bytes.size());
    }

    inline bool WriteFileText(const std::string& path, const std::string& text)
    {
        return WriteFileBytes(path, text.data(), text.size());
    }

    inline bool FileExists(const std::string& path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }

    // Gives -1 when the path cannot be examined, which keeps a missing file apart from an empty
    // one with size 0.
    inline long FileSize(const std::string& path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1;
    }

    // Makes every folder of the path.
    inline void MakeFolders(const std::string& path)
    {
        // The search starts at 1 to step over a leading slash: "/a/b/c" makes "/a" and "/a/b" here
        // and the full path after the loop. Results of mkdir are ignored because a folder that
        // exists already makes it fail too.
        for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
            mkdir(path.substr(0, at).c_str(), 0755);
        mkdir(path.c_str(), 0755);
    }

    using tnTest::RemoveTree;

    // Exit status of the program (-1 when it did not run); its output goes
    // to /dev/null.
    inline int Run(const std::vector<std::string>& args)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptors 1 and 2 are redirected in the child alone; the output of the calling process
        // is untouched.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        int status = tnTest::SpawnAndWait(args, &actions);
        posix_spawn_file_actions_destroy(&actions);
        return status;
    }

    // Differs from the base in its default prefix only; the folder itself is handled by
    // tnTest::TempFolder.
    struct TempFolder : tnTest::TempFolder
    {
        explicit TempFolder(const char* prefix = "tn_liveupdate") : tnTest::TempFolder(prefix) {}
    };

    // Points XDG_DATA_HOME at a folder while alive.
    class ScopedDataHome
    {
    public:
        // Replaces the variable for the whole process. Nested scopes restore correctly because
        // they end in reverse order.
        explicit ScopedDataHome(const std::string& path)
        {
            const char* was = getenv("XDG_DATA_HOME");
            // Kept apart from m_Was, so that a variable set to an empty string is restored as
            // empty and one that was not set is removed again.
            m_HadValue = was != 0;
            if (was)
                m_Was = was;
            // The old value has been copied by now; the pointer from getenv may no longer be valid
            // once setenv has run.
            setenv("XDG_DATA_HOME", path.c_str(), 1);
        }
        ~ScopedDataHome()
        {
            if (m_HadValue)
                setenv("XDG_DATA_HOME", m_Was.c_str(), 1);
            else
                unsetenv("XDG_DATA_HOME");
        }

    private:
        std::string m_Was;
        bool        m_HadValue;
    };

    // Digests

    inline std::vector<uint8_t> Digest(tnResourceTDF::HashAlgorithm algorithm, const void* data, size_t size)
    {
        // 64 bytes hold a SHA-512 digest, the longest of the algorithms named in HashName. The
        // resize then cuts to the length ComputeDigest returns, such as 20 for SHA-1 or 32 for
        // SHA-256.
        std::vector<uint8_t> digest(64);
        digest.resize(tnResource::ComputeDigest(algorithm, data, (uint32_t)size, digest.data()));
        return digest;
    }

    inline std::string Hex(const std::vector<uint8_t>& bytes)
    {
        // One character more than the digits leaves room for a terminator, which the last resize
        // removes: 20 bytes use a buffer of 41 and give 40 digits.
        std::string hex(bytes.size() * 2 + 1, 0);
        tnResource::BytesToHexString(bytes.data(), (uint32_t)bytes.size(), &hex[0], (uint32_t)hex.size());
        hex.resize(bytes.size() * 2);
        return hex;
    }

    // The spelling passed to tnpack's --resource-hash option. HASH_SHA256 is served by the default
    // branch, along with values not listed.
    inline const char* HashName(tnResourceTDF::HashAlgorithm algorithm)
    {
        switch (algorithm)
        {
            case tnResourceTDF::HASH_MD5: return "md5";
            case tnResourceTDF::HASH_SHA1: return "sha1";
            case tnResourceTDF::HASH_SHA512: return "sha512";
            default: return "sha256";
        }
    }

    inline uint32_t BigEndian32(const uint8_t* b)
    {
        // The high bytes are widened before the shift, as a byte of 0x80 or more shifted by 24
        // would not fit a signed int. The bytes 0, 0, 1, 2 give 258.
        return ((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) | ((uint32_t)b[2] << 8) | b[3];
    }

    // The game

    struct GameFile
    {
        // Serves as the resource's url and as its path below the source folder. It has to start
        // with a slash, because Build appends it straight to the folder name.
        std::string              m_Url;      // "/main/a.textc"
        std::string              m_Content;
        bool                     m_Bundled;  // else a live-update resource, left out of the bundle
        // Empty means "stored". Bundled files ignore it, since the bundle is packed as stored
        // throughout.
        std::string              m_Mode;     // tnpack mode of a live-update file
        // Urls missing from the same manifest are dropped without an error when ManifestFile turns
        // these into indices.
        std::vector<std::string> m_Depends;  // urls this one needs
    };

    struct Blob
    {
        // A 16-byte header comes first: the unpacked size as four big-endian bytes, then a byte
        // with the two low flag bits, then zeros.
        std::vector<uint8_t> m_Bytes;   // header and payload
        // Taken over the bytes as stored, after any compression or enciphering, so it can differ
        // from the digest of the file's content.
        std::string          m_Digest;  // hexadecimal digest of the payload
        std::string          m_Url;
    };

    struct ManifestOptions
    {
        // The blobs are cut and named with the value given to Build. A manifest made later with
        // another algorithm lists digests that no longer match the blob names in a zip.
        tnResourceTDF::HashAlgorithm m_ResourceHash = tnResourceTDF::HASH_SHA256;
        tnResourceTDF::HashAlgorithm m_SignatureHash = tnResourceTDF::HASH_SHA256;
        // Written to the manifest as SHA-1 digests. The default has the same text as
        // ENGINE_VERSION, so the two need to change together.
        std::vector<std::string>     m_EngineVersions = { "1.0.0-lu" };
        std::string                  m_Project = "lutest";
        // The signature is then made with the other private key, while the public key beside the
        // bundle stays the same.
        bool                         m_UseOtherKey = false;
        // Added to every resource's dependants: an index past the resources.
        uint32_t                     m_BogusDependant = 0;
    };

    const char* const ENGINE_VERSION = "1.0.0-lu";

    inline void SetEngineVersion(const char* version = ENGINE_VERSION)
    {
        tnSys::SetEngineInfo("linux", version, "0000000000000000000000000000000000000000", false);
    }

    class Game
    {
    public:
        Game() : m_Tools(DefaultTools()) {}

        // Builds the game under dir: the bundle in dir/game (game.arci,
        // game.arcd, game.tmanifest, game.public.der) and the blobs.
        bool Build(const std::string& dir, const std::vector<GameFile>& files, const ManifestOptions& options,
                   std::string* error)
        {
            // These members come first because CutBlobs, Sign and the manifest functions read
            // them. The blobs of an earlier Build are cleared, so no old url stays behind.
            m_Dir = dir;
            m_Files = files;
            m_Options = options;
            m_Blobs.clear();
            MakeFolders(dir + "/game");
            MakeFolders(dir + "/src_bundle");
            MakeFolders(dir + "/src_lu");
            MakeFolders(dir + "/lu");

            // Live-update files get a tnpack run of their own, apart from the bundle, because
            // their modes differ per file: "/lu/lz4.textc" with mode "lz4" adds "--file-mode" and
            // "/lu/lz4.textc=lz4".
            std::vector<std::string> lu_args = { m_Tools.m_Tnpack, "--resource-hash", HashName(options.m_ResourceHash) };
            for (const GameFile& f : files)
            {
                std::string path = dir + (f.m_Bundled ? "/src_bundle" : "/src_lu") + f.m_Url;
                // The url may hold folders of its own, so everything up to its last slash is made
                // first.
                MakeFolders(path.substr(0, path.rfind('/')));
                if (!WriteFileText(path, f.m_Content))
                    return Fail(error, "cannot write " + path);
                if (!f.m_Bundled)
                {
                    lu_args.push_back("--file-mode");
                    lu_args.push_back(f.m_Url + "=" + (f.m_Mode.empty() ? "stored" : f.m_Mode));
                }
            }
            if (Run({ m_Tools.m_Tnpack, "--resource-hash", HashName(options.m_ResourceHash), "--mode", "stored",
                      dir + "/src_bundle", dir + "/game/game" }) != 0)
                return Fail(error, "tnpack failed on the bundle");
            lu_args.push_back(dir + "/src_lu");
            lu_args.push_back(dir + "/lu/lu");
            if (Run(lu_args) != 0)
                return Fail(error, "tnpack failed on the live-update files");
            // Has to run after tnpack and before WriteBundleManifest: the manifest takes the
            // digests of live-update files from the blobs cut here.
            if (!CutBlobs(error))
                return false;
            std::vector<uint8_t> key;
            if (!ReadFileBytes(m_Tools.m_PublicKey, &key) || !WriteFileBytes(dir + "/game/game.public.der", key))
                return Fail(error, "cannot copy the public key " + m_Tools.m_PublicKey);
            return WriteBundleManifest(options, error);
        }

        // (Re)writes game.tmanifest listing every file.
        bool WriteBundleManifest(const ManifestOptions& options, std::string* error)
        {
            // The options apply to this manifest alone and are not stored in m_Options, so MakeZip
            // goes on using those given to Build.
            std::vector<uint8_t> manifest;
            if (!ManifestFile(options, AllUrls(), &manifest, error))
                return false;
            if (!WriteFileBytes(ManifestPath(), manifest))
                return Fail(error, "cannot write " + ManifestPath());
            return true;
        }

        // A signed manifest_file of the given resources.
        bool ManifestFile(const ManifestOptions& options, const std::vector<std::string>& urls,
                          std::vector<uint8_t>* out, std::string* error)
        {
            // Walks the game's files, not urls, so a url given twice is listed once and one the
            // game does not have is ignored. The pointers refer to elements of m_Files.
            std::vector<const GameFile*> chosen;
            for (const GameFile& f : m_Files)
            {
                if (std::find(urls.begin(), urls.end(), f.m_Url) != urls.end())
                    chosen.push_back(&f);
            }
            // Entries are ordered by the 64-bit hash of their url. This has to happen before the
            // dependants are collected, because those are positions in the sorted list.
            std::sort(chosen.begin(), chosen.end(), [](const GameFile* a, const GameFile* b) {
                return tnHashString64(a->m_Url.c_str()) < tnHashString64(b->m_Url.c_str());
            });

            // The entries point into digests and dependants, so both vectors are sized up front
            // and must live until the message has been saved.
            std::vector<std::vector<uint8_t>> digests(chosen.size());
            std::vector<std::vector<uint32_t>> dependants(chosen.size());
            std::vector<tnResourceTDF::ResourceEntry> entries(chosen.size());
            for (size_t i = 0; i < chosen.size(); ++i)
            {
                const GameFile& f = *chosen[i];
                digests[i] = ContentDigest(f, options.m_ResourceHash);
                for (const std::string& d : f.m_Depends)
                {
                    // Translates a url into its position among the chosen files. If the sorted
                    // list is a, b, c and a needs c, then a gets the dependant 2.
                    for (size_t j = 0; j < chosen.size(); ++j)
                    {
                        if (chosen[j]->m_Url == d)
                            dependants[i].push_back((uint32_t)j);
                    }
                }
                if (options.m_BogusDependant)
                    dependants[i].push_back(options.m_BogusDependant);
                // Comes after the last push_back, since a growing vector could move and leave the
                // entry with a stale pointer.
                tnResource::InitResourceEntry(&entries[i], f.m_Url.c_str(), digests[i].data(), (uint32_t)digests[i].size(),
                                              dependants[i].data(), (uint32_t)dependants[i].size(), f.m_Bundled);
            }

            std::vector<uint8_t> project = Digest(tnResourceTDF::HASH_SHA1, options.m_Project.data(), options.m_Project.size());
            std::vector<std::vector<uint8_t>> engine_digests;
            for (const std::string& v : options.m_EngineVersions)
                engine_digests.push_back(Digest(tnResourceTDF::HASH_SHA1, v.data(), v.size()));
            std::vector<tnResourceTDF::HashDigest> engine_versions(engine_digests.size());
            for (size_t i = 0; i < engine_digests.size(); ++i)
            {
                // Borrows the bytes in engine_digests, which therefore has to outlive the save
                // below.
                engine_versions[i].m_Data.m_Data = engine_digests[i].data();
                engine_versions[i].m_Data.m_ArrayCount = (uint32_t)engine_digests[i].size();
            }

            tnResourceTDF::ManifestData data;
            tnResource::InitManifestData(&data, options.m_ResourceHash, options.m_SignatureHash, project.data(),
                                         (uint32_t)project.size());
            data.m_EngineVersions.m_Data = engine_versions.data();
            data.m_EngineVersions.m_ArrayCount = (uint32_t)engine_versions.size();
            data.m_Resources.m_Data = entries.data();
            data.m_Resources.m_ArrayCount = (uint32_t)entries.size();
            // The message is encoded once. The same bytes are hashed, signed and then wrapped in
            // the manifest file; encoding again after signing could break the match between data
            // and signature.
            tnArray<uint8_t> data_bytes;
            if (tnTDF::SaveMessageToArray(&data, tnResourceTDF::ManifestData::m_TDFDescriptor, data_bytes) !=
                tnTDF::RESULT_OK)
                return Fail(error, "cannot encode manifest_data");

            std::vector<uint8_t> signature;
            std::vector<uint8_t> signed_digest = Digest(options.m_SignatureHash, data_bytes.Begin(), data_bytes.Size());
            if (!Sign(signed_digest, options.m_UseOtherKey ? m_Tools.m_OtherPrivateKey : m_Tools.m_PrivateKey,
                      &signature))
                return Fail(error, "openssl could not sign");

            std::vector<uint8_t> bundle_index = ReadFileBytes(m_Dir + "/game/game.arci");
            // Bytes 32 to 47 of the bundle index go into the manifest as its archive identifier.
            // Without a full 48-byte header the identifier stays 16 zero bytes.
            std::vector<uint8_t> identifier(16, 0);
            if (bundle_index.size() >= 48)
                identifier.assign(bundle_index.begin() + 32, bundle_index.begin() + 48);

            tnArray<uint8_t> file_bytes;
            if (!tnResource::EncodeManifestFile(data_bytes.Begin(), data_bytes.Size(), signature.data(),
                                                (uint32_t)signature.size(), identifier.data(),
                                                (uint32_t)identifier.size(), file_bytes))
                return Fail(error, "cannot encode manifest_file");
            // Reached after the last step that can fail, so on an error out keeps what it had.
            out->assign(file_bytes.Begin(), file_bytes.Begin() + file_bytes.Size());
            return true;
        }

        // A live-update zip: the manifest (of every file) as
        // "liveupdate.game.tmanifest" and the given blobs named by their
        // digests; extra entries are (name, bytes) pairs.
        bool MakeZip(const std::string& zip_path, const std::vector<std::string>& urls, bool deflate,
                     const std::vector<std::pair<std::string, std::vector<uint8_t>>>& extra, std::string* error,
                     const ManifestOptions* manifest_options = 0)
        {
            // The entry contents are staged in a folder beside the zip, such as "x.zip.files", for
            // the script to pick up.
            std::string staging = zip_path + ".files";
            MakeFolders(staging);
            std::vector<uint8_t> manifest;
            // The manifest covers the whole game even if urls names a few files, so a zip can
            // leave out resources that its manifest lists.
            if (!ManifestFile(manifest_options ? *manifest_options : m_Options, AllUrls(), &manifest, error))
                return false;
            // After the zip path, arguments have the form name=file@method, for example
            // "liveupdate.game.tmanifest=/t/x.zip.files/manifest@stored".
            std::vector<std::string> args = { m_Tools.m_Python, m_Tools.m_MakeZip, zip_path };
            const char* method = deflate ? "@deflated" : "@stored";
            std::string manifest_file = staging + "/manifest";
            WriteFileBytes(manifest_file, manifest);
            args.push_back(std::string("liveupdate.game.tmanifest=") + manifest_file + method);
            // Shared by blobs and extra entries, as in blob0, blob1, extra2. Staged names do not
            // depend on entry names, so entries with slashes or repeated names cannot collide on
            // disk.
            int n = 0;
            for (const std::string& url : urls)
            {
                const Blob& blob = BlobOf(url);
                std::string path = staging + "/blob" + std::to_string(n++);
                WriteFileBytes(path, blob.m_Bytes);
                args.push_back(blob.m_Digest + "=" + path + method);
            }
            for (const auto& e : extra)
            {
                // A name ending in a slash is a folder entry: it is passed without a file or
                // method, and its bytes are ignored.
                if (!e.first.empty() && e.first.back() == '/')
                {
                    args.push_back(e.first);
                    continue;
                }
                std::string path = staging + "/extra" + std::to_string(n++);
                WriteFileBytes(path, e.second);
                args.push_back(e.first + "=" + path + method);
            }
            if (Run(args) != 0)
                return Fail(error, "make_zip.py failed for " + zip_path);
            RemoveTree(staging);
            return true;
        }

        // An unknown or bundled url gives a shared empty blob, not an error. The reference into
        // m_Blobs holds until the next Build clears the map.
        const Blob& BlobOf(const std::string& url) const
        {
            static const Blob NONE;
            auto it = m_Blobs.find(url);
            return it == m_Blobs.end() ? NONE : it->second;
        }

        std::vector<std::string> AllUrls() const
        {
            std::vector<std::string> urls;
            for (const GameFile& f : m_Files)
                urls.push_back(f.m_Url);
            return urls;
        }

        std::vector<std::string> LiveUpdateUrls() const
        {
            std::vector<std::string> urls;
            for (const GameFile& f : m_Files)
            {
                if (!f.m_Bundled)
                    urls.push_back(f.m_Url);
            }
            return urls;
        }

        std::string ManifestPath() const { return m_Dir + "/game/game.tmanifest"; }
        std::string Uri() const { return "tmanif:" + ManifestPath(); }
        std::string Dir() const { return m_Dir; }
        const Tools& GetTools() const { return m_Tools; }
        const ManifestOptions& Options() const { return m_Options; }

        // The live-update folder under the data home.
        std::string LiveUpdateFolder(const std::string& data_home) const
        {
            // The folder name is the hexadecimal SHA-1 of the project name, 40 digits, from the
            // same digest that ManifestFile stores as the project identifier. It follows the
            // options given to Build.
            std::vector<uint8_t> project = Digest(tnResourceTDF::HASH_SHA1, m_Options.m_Project.data(),
                                                  m_Options.m_Project.size());
            return data_home + "/" + Hex(project);
        }

        // The digest the manifest lists: of the content for bundled files,
        // of the blob's payload for live-update ones.
        std::vector<uint8_t> ContentDigest(const GameFile& f, tnResourceTDF::HashAlgorithm algorithm) const
        {
            if (f.m_Bundled)
                return Digest(algorithm, f.m_Content.data(), f.m_Content.size());
            const Blob& blob = BlobOf(f.m_Url);
            // Without a blob there is no payload behind the 16-byte header, so the digest is that
            // of zero bytes.
            if (blob.m_Bytes.size() < 16)
                return Digest(algorithm, "", 0);
            // Skips the header. With the algorithm given to Build this equals the blob's m_Digest,
            // which ties a manifest entry to the zip entry of that name.
            return Digest(algorithm, blob.m_Bytes.data() + 16, blob.m_Bytes.size() - 16);
        }

    private:
        // Returns false so that callers can report and leave in one statement; error may be null.
        static bool Fail(std::string* error, const std::string& text)
        {
            if (error)
                *error = text;
            return false;
        }

        // Each live-update file's stored bytes, as tnpack left them in
        // lu.arcd, behind a blob header.
        bool CutBlobs(std::string* error)
        {
            // Reads the index and data files tnpack wrote. The index header gives the entry count
            // at byte 16 and the file offsets of the entry and hash tables at bytes 20 and 24, as
            // big-endian numbers.
            std::vector<uint8_t> index = ReadFileBytes(m_Dir + "/lu/lu.arci");
            std::vector<uint8_t> data = ReadFileBytes(m_Dir + "/lu/lu.arcd");
            if (index.size() < 48)
                return Fail(error, "no live-update index");
            uint32_t count = BigEndian32(&index[16]);
            uint32_t entries = BigEndian32(&index[20]);
            uint32_t hashes = BigEndian32(&index[24]);
            for (const GameFile& f : m_Files)
            {
                if (f.m_Bundled)
                    continue;
                // The index is searched by the digest of the original content, not by the blob
                // digest, which is computed further down from the stored bytes.
                std::vector<uint8_t> digest = Digest(m_Options.m_ResourceHash, f.m_Content.data(), f.m_Content.size());
                bool found = false;
                for (uint32_t i = 0; i < count && !found; ++i)
                {
                    // Hash slots are 64 bytes wide whatever the algorithm, so only the digest's
                    // own length is compared. Slot i belongs to the 16-byte entry i: for i = 2 the
                    // hash lies at hashes + 128 and the entry at entries + 32.
                    if (memcmp(&index[hashes + i * 64], digest.data(), digest.size()) != 0)
                        continue;
                    const uint8_t* e = &index[entries + i * 16];
                    uint32_t offset = BigEndian32(e);
                    uint32_t size = BigEndian32(e + 4);
                    uint32_t compressed = BigEndian32(e + 8);
                    uint32_t flags = BigEndian32(e + 12);
                    // 0xFFFFFFFF in the compressed field means the data is not compressed, so its
                    // full size is stored. With size 800 and compressed 60, 60 bytes are copied
                    // while the header still says 800.
                    uint32_t stored = compressed == 0xFFFFFFFFu ? size : compressed;
                    Blob blob;
                    blob.m_Url = f.m_Url;
                    blob.m_Bytes.assign(16, 0);
                    // The size before compression, high byte first: 800 is 0x320 and becomes 00 00
                    // 03 20.
                    blob.m_Bytes[0] = (uint8_t)(size >> 24);
                    blob.m_Bytes[1] = (uint8_t)(size >> 16);
                    blob.m_Bytes[2] = (uint8_t)(size >> 8);
                    blob.m_Bytes[3] = (uint8_t)size;
                    // Keeps the two low flag bits; higher bits of the index entry do not reach the
                    // blob.
                    blob.m_Bytes[4] = (uint8_t)(flags & 3);
                    blob.m_Bytes.insert(blob.m_Bytes.end(), data.begin() + offset, data.begin() + offset + stored);
                    blob.m_Digest = Hex(Digest(m_Options.m_ResourceHash, blob.m_Bytes.data() + 16, stored));
                    m_Blobs[f.m_Url] = blob;
                    found = true;
                }
                if (!found)
                    return Fail(error, "tnpack did not pack " + f.m_Url);
            }
            return true;
        }

        bool Sign(const std::vector<uint8_t>& digest, const std::string& key, std::vector<uint8_t>* signature)
        {
            std::string in = m_Dir + "/sign.digest";
            std::string out = m_Dir + "/sign.signature";
            // The digest and signature pass through files with fixed names in the game's folder,
            // so one Game can run one signing at a time. pkeyutl signs its input as it is, which
            // is why the caller hashes beforehand.
            WriteFileBytes(in, digest);
            // The signature is read back only if openssl exited with 0.
            bool ok = Run({ m_Tools.m_OpenSSL, "pkeyutl", "-sign", "-inkey", key, "-in", in, "-out", out }) == 0 &&
                      ReadFileBytes(out, signature);
            // Both files go after success and failure alike, so a later call cannot pick up an old
            // signature.
            unlink(in.c_str());
            unlink(out.c_str());
            return ok;
        }

        Tools                       m_Tools;
        std::string                 m_Dir;
        std::vector<GameFile>       m_Files;
        // As given to Build; MakeZip falls back on them when it gets no options of its own.
        ManifestOptions             m_Options;
        // Keyed by url; holds live-update files only.
        std::map<std::string, Blob> m_Blobs;
    };

    // The "textc" type: the object is the file's text.
    inline tnResource::Result TextCreate(const tnResource::CreateCallbackParams* params)
    {
        // Copies by length, so the buffer needs no terminator and zero bytes in the text survive.
        // The resource owns the string until TextDestroy deletes it.
        std::string* text = new std::string((const char*)params->m_Buffer, params->m_BufferSize);
        tnResource::SetDescriptorResource(params->m_Resource, text);
        return tnResource::RESULT_OK;
    }

    inline tnResource::Result TextDestroy(const tnResource::DestroyCallbackParams* params)
    {
        // The cast has to name the type TextCreate allocated, as the resource keeps a plain
        // pointer.
        delete (std::string*)params->m_Resource->m_Resource;
        return tnResource::RESULT_OK;
    }

    inline bool RegisterTextType(tnResource::HFactory factory)
    {
        return tnResource::RegisterResourceType(factory, "textc", 0, 0, TextCreate, 0, TextDestroy, 0) ==
               tnResource::RESULT_OK;
    }

    // The text of a resource read fresh through the factory's source, or
    // "<result name>" when it cannot be read.
    inline std::string ReadText(tnResource::HFactory factory, const std::string& url)
    {
        // GetRaw hands over a buffer the caller must free, so the text is copied before the free.
        // No "textc" object is created on the way.
        void* bytes = 0;
        uint32_t size = 0;
        tnResource::Result r = tnResource::GetRaw(factory, url.c_str(), &bytes, &size);
        // The result name in angle brackets makes a failed read show up in a plain text
        // comparison, reason included. No buffer is freed on this path.
        if (r != tnResource::RESULT_OK)
            return std::string("<") + tnResource::ResultName(r) + ">";
        std::string text((const char*)bytes, size);
        free(bytes);
        return text;
    }
}

#endif
