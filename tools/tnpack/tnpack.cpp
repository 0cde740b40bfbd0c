// tnpack: packs a folder of compiled resources into a resource archive:
// <base>.arci (index), <base>.arcd (data) and <base>.tmanifest (manifest,
// signed through `openssl pkeyutl -sign` when a private key is given), and
// optionally the three blobs as C++ byte arrays for an executable.
#include <dirent.h>
#include <errno.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <map>
#include <string>
#include <vector>
#include "resource/resource_archive.h"
#include "resource/resource_tdf.h"
#include "tdf/tdf.h"
#include "tlib/codec/crypt.h"
#include "tlib/core/hash.h"

extern char** environ;

namespace
{
    // Must match the engine's default archive key (resource.archive_key).
    const char* DEFAULT_KEY = "T4rnelArch1veK3y";

    const uint32_t INDEX_VERSION = 4;
    const uint32_t HEADER_SIZE = 48;
    const uint32_t SLOT_SIZE = 64;
    const uint32_t ENTRY_SIZE = 16;
    const uint32_t STORED = 0xFFFFFFFF;
    const uint32_t FLAG_ENCRYPTED = 1;
    const uint32_t FLAG_COMPRESSED = 2;

    enum Mode
    {
        MODE_AUTO,     // LZ4 when it saves bytes, then XTEA
        MODE_STORED,
        MODE_LZ4,
        MODE_XTEA,
        MODE_LZ4_XTEA,
    };

    struct Options
    {
        std::string                        m_Input;
        std::string                        m_Base;
        std::string                        m_Key = DEFAULT_KEY;
        std::string                        m_SignKey;
        std::string                        m_OpenSSL = "openssl";
        std::string                        m_Project;
        std::vector<std::string>           m_EngineVersions;
        tnResourceTDF::HashAlgorithm       m_ResourceHash = tnResourceTDF::HASH_SHA256;
        tnResourceTDF::HashAlgorithm       m_SignatureHash = tnResourceTDF::HASH_SHA256;
        Mode                               m_Mode = MODE_AUTO;
        std::map<std::string, Mode>        m_FileModes;
        std::vector<std::string>           m_Excluded;
        std::string                        m_Depends;
        std::string                        m_Cpp;
        std::string                        m_Header;
        std::string                        m_Symbol;
        bool                               m_Help = false;
    };

    struct File
    {
        std::string              m_Url;
        uint64_t                 m_UrlHash;
        std::vector<uint8_t>     m_Bytes;
        std::vector<uint8_t>     m_Digest;
        std::vector<uint32_t>    m_Dependants;
        bool                     m_Excluded;
    };

    // On stdout when asked for (--help), on stderr after bad arguments.
    void Usage(FILE* out)
    {
        fprintf(out,
                "usage: tnpack [options] <folder> <output base>\n"
                "  writes <base>.arci, <base>.arcd and <base>.tmanifest\n"
                "  --key TEXT              archive key, 1 to 16 characters (default: the engine's)\n"
                "  --sign-key FILE         PEM private key to sign the manifest with\n"
                "  --openssl PATH          the openssl program (default: openssl)\n"
                "  --project TEXT          project identifier: the SHA-1 of TEXT (default: the base name)\n"
                "  --engine-version TEXT   an engine version the game runs on (repeatable)\n"
                "  --resource-hash ALG     md5, sha1, sha256 (default) or sha512\n"
                "  --signature-hash ALG    md5, sha1, sha256 (default) or sha512\n"
                "  --mode MODE             auto (default), stored, lz4, xtea or lz4+xtea\n"
                "  --file-mode URL=MODE    the mode of one file (repeatable)\n"
                "  --exclude URL           list the file as EXCLUDED and leave it out (repeatable)\n"
                "  --depends FILE          lines of '<url> <needed url>...'\n"
                "  --cpp FILE --header FILE --symbol NAME\n"
                "                          also write the blobs as C++ byte arrays NAME_arci, ...\n"
                "  --help                  this text\n");
    }

    bool TakesValue(const std::string& option)
    {
        static const char* const OPTIONS[] = {"--key", "--sign-key", "--openssl", "--project", "--engine-version",
                                              "--resource-hash", "--signature-hash", "--mode", "--file-mode",
                                              "--exclude", "--depends", "--cpp", "--header", "--symbol"};
        for (const char* name : OPTIONS)
        {
            if (option == name)
                return true;
        }
        return false;
    }

    bool ParseMode(const std::string& text, Mode* mode)
    {
        static const struct { const char* m_Name; Mode m_Mode; } MODES[] = {
            { "auto", MODE_AUTO }, { "stored", MODE_STORED }, { "lz4", MODE_LZ4 },
            { "xtea", MODE_XTEA }, { "lz4+xtea", MODE_LZ4_XTEA },
        };
        for (const auto& m : MODES)
        {
            if (text == m.m_Name)
            {
                *mode = m.m_Mode;
                return true;
            }
        }
        return false;
    }

    bool ParseHash(const std::string& text, tnResourceTDF::HashAlgorithm* algorithm)
    {
        static const struct { const char* m_Name; tnResourceTDF::HashAlgorithm m_Algorithm; } HASHES[] = {
            { "md5", tnResourceTDF::HASH_MD5 }, { "sha1", tnResourceTDF::HASH_SHA1 },
            { "sha256", tnResourceTDF::HASH_SHA256 }, { "sha512", tnResourceTDF::HASH_SHA512 },
        };
        for (const auto& h : HASHES)
        {
            if (text == h.m_Name)
            {
                *algorithm = h.m_Algorithm;
                return true;
            }
        }
        return false;
    }

    std::vector<uint8_t> Digest(tnResourceTDF::HashAlgorithm algorithm, const uint8_t* data, size_t size)
    {
        std::vector<uint8_t> digest(64);
        digest.resize(tnResource::ComputeDigest(algorithm, data, (uint32_t)size, digest.data()));
        return digest;
    }

    bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes)
    {
        FILE* f = fopen(path.c_str(), "rb");
        if (!f)
            return false;
        bytes->clear();
        uint8_t block[65536];
        size_t n;
        while ((n = fread(block, 1, sizeof(block), f)) > 0)
            bytes->insert(bytes->end(), block, block + n);
        bool ok = !ferror(f);
        fclose(f);
        return ok;
    }

    bool WriteWholeFile(const std::string& path, const void* data, size_t size)
    {
        FILE* f = fopen(path.c_str(), "wb");
        if (!f)
        {
            fprintf(stderr, "tnpack: cannot write %s: %s\n", path.c_str(), strerror(errno));
            return false;
        }
        bool ok = size == 0 || fwrite(data, 1, size, f) == size;
        ok = fclose(f) == 0 && ok;
        if (!ok)
            fprintf(stderr, "tnpack: cannot write %s\n", path.c_str());
        return ok;
    }

    // Every regular file below the folder, by its path relative to it.
    bool ListFiles(const std::string& folder, const std::string& relative, std::vector<std::string>* out)
    {
        std::string path = relative.empty() ? folder : folder + "/" + relative;
        DIR* dir = opendir(path.c_str());
        if (!dir)
        {
            fprintf(stderr, "tnpack: cannot open folder %s: %s\n", path.c_str(), strerror(errno));
            return false;
        }
        std::vector<std::string> names;
        while (struct dirent* e = readdir(dir))
        {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        }
        closedir(dir);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names)
        {
            std::string child = relative.empty() ? name : relative + "/" + name;
            struct stat st;
            if (stat((folder + "/" + child).c_str(), &st) != 0)
                return false;
            if (S_ISDIR(st.st_mode))
            {
                if (!ListFiles(folder, child, out))
                    return false;
            }
            else if (S_ISREG(st.st_mode))
                out->push_back(child);
        }
        return true;
    }

    void PutBigEndian32(uint8_t* b, uint32_t v)
    {
        b[0] = (uint8_t)(v >> 24);
        b[1] = (uint8_t)(v >> 16);
        b[2] = (uint8_t)(v >> 8);
        b[3] = (uint8_t)v;
    }

    // Runs a program with an argument list (no shell); true on exit status 0.
    bool Run(const std::vector<std::string>& args)
    {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back((char*)a.c_str());
        argv.push_back(0);
        pid_t pid;
        int err = posix_spawnp(&pid, argv[0], 0, 0, argv.data(), environ);
        if (err != 0)
        {
            fprintf(stderr, "tnpack: cannot run %s: %s\n", argv[0], strerror(err));
            return false;
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
        {
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // PKCS#1 v1.5 type-1 signature of the raw digest (no DigestInfo).
    bool Sign(const Options& options, const std::vector<uint8_t>& digest, std::vector<uint8_t>* signature)
    {
        std::string digest_path = options.m_Base + ".digest.tmp";
        std::string signature_path = options.m_Base + ".signature.tmp";
        if (!WriteWholeFile(digest_path, digest.data(), digest.size()))
            return false;
        bool ok = Run({ options.m_OpenSSL, "pkeyutl", "-sign", "-inkey", options.m_SignKey, "-in", digest_path,
                        "-out", signature_path });
        ok = ok && ReadWholeFile(signature_path, signature);
        unlink(digest_path.c_str());
        unlink(signature_path.c_str());
        if (!ok)
            fprintf(stderr, "tnpack: signing with %s failed\n", options.m_SignKey.c_str());
        return ok;
    }

    bool ReadDepends(const Options& options, std::vector<File>& files)
    {
        if (options.m_Depends.empty())
            return true;
        std::vector<uint8_t> bytes;
        if (!ReadWholeFile(options.m_Depends, &bytes))
        {
            fprintf(stderr, "tnpack: cannot read %s\n", options.m_Depends.c_str());
            return false;
        }
        std::map<std::string, uint32_t> index_of;
        for (uint32_t i = 0; i < files.size(); ++i)
            index_of[files[i].m_Url] = i;

        std::string text(bytes.begin(), bytes.end());
        size_t start = 0;
        while (start < text.size())
        {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            std::vector<std::string> words;
            size_t at = start;
            while (at < end)
            {
                while (at < end && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r'))
                    ++at;
                size_t word_end = at;
                while (word_end < end && text[word_end] != ' ' && text[word_end] != '\t' && text[word_end] != '\r')
                    ++word_end;
                if (word_end > at)
                    words.push_back(text.substr(at, word_end - at));
                at = word_end;
            }
            start = end + 1;
            if (words.empty() || words[0][0] == '#')
                continue;
            for (const std::string& w : words)
            {
                if (!index_of.count(w))
                {
                    fprintf(stderr, "tnpack: %s: unknown resource %s\n", options.m_Depends.c_str(), w.c_str());
                    return false;
                }
            }
            File& file = files[index_of[words[0]]];
            for (size_t i = 1; i < words.size(); ++i)
                file.m_Dependants.push_back(index_of[words[i]]);
        }
        return true;
    }

    struct Stored
    {
        std::vector<uint8_t> m_Digest; // 64 bytes, zero-padded
        uint32_t             m_Offset;
        uint32_t             m_Size;
        uint32_t             m_CompressedSize;
        uint32_t             m_Flags;
    };

    bool StoreEntry(const Options& options, Mode mode, const File& file, std::vector<uint8_t>& data, Stored* stored)
    {
        const std::vector<uint8_t>& bytes = file.m_Bytes;
        std::vector<uint8_t> payload = bytes;
        uint32_t compressed_size = STORED;
        uint32_t flags = 0;

        bool try_lz4 = mode == MODE_AUTO || mode == MODE_LZ4 || mode == MODE_LZ4_XTEA;
        if (try_lz4 && !bytes.empty())
        {
            int bound = 0;
            if (bytes.size() > INT32_MAX || tnLZ4::MaxCompressedSize((int)bytes.size(), &bound) != tnLZ4::RESULT_OK)
            {
                fprintf(stderr, "tnpack: %s is too large to compress\n", file.m_Url.c_str());
                return false;
            }
            std::vector<uint8_t> compressed((size_t)bound);
            int n = 0;
            if (tnLZ4::CompressBuffer(bytes.data(), (uint32_t)bytes.size(), compressed.data(), &n) != tnLZ4::RESULT_OK)
            {
                fprintf(stderr, "tnpack: cannot compress %s\n", file.m_Url.c_str());
                return false;
            }
            if (mode != MODE_AUTO || (size_t)n < bytes.size())
            {
                compressed.resize((size_t)n);
                payload.swap(compressed);
                compressed_size = (uint32_t)n;
                flags |= FLAG_COMPRESSED;
            }
        }
        if (mode == MODE_AUTO || mode == MODE_XTEA || mode == MODE_LZ4_XTEA)
        {
            tnCrypt::Encrypt(tnCrypt::ALGORITHM_XTEA, payload.data(), (uint32_t)payload.size(),
                             (const uint8_t*)options.m_Key.data(), (uint32_t)options.m_Key.size());
            flags |= FLAG_ENCRYPTED;
        }

        // Entries start on 4-byte boundaries.
        while (data.size() % 4)
            data.push_back(0);
        // Offsets and sizes are 32-bit in the index.
        if (bytes.size() > UINT32_MAX || payload.size() > UINT32_MAX - data.size())
        {
            fprintf(stderr, "tnpack: %s does not fit: the archive data would pass 4 GiB\n", file.m_Url.c_str());
            return false;
        }
        stored->m_Digest = file.m_Digest;
        stored->m_Digest.resize(SLOT_SIZE, 0);
        stored->m_Offset = (uint32_t)data.size();
        stored->m_Size = (uint32_t)bytes.size();
        stored->m_CompressedSize = compressed_size;
        stored->m_Flags = flags;
        data.insert(data.end(), payload.begin(), payload.end());
        return true;
    }

    void WriteArray(FILE* f, const char* name, const std::vector<uint8_t>& bytes)
    {
        fprintf(f, "alignas(16) extern const uint8_t %s[] = {", name);
        for (size_t i = 0; i < bytes.size(); ++i)
            fprintf(f, "%s%u,", i % 24 == 0 ? "\n    " : "", bytes[i]);
        if (bytes.empty())
            fprintf(f, "\n    0,");
        fprintf(f, "\n};\nextern const uint32_t %s_size = %zuu;\n\n", name, bytes.size());
    }

    bool WriteCpp(const Options& options, const std::vector<uint8_t>& index, const std::vector<uint8_t>& data,
                  const std::vector<uint8_t>& manifest)
    {
        const char* kinds[] = { "arci", "arcd", "tmanifest" };
        const std::vector<uint8_t>* blobs[] = { &index, &data, &manifest };

        FILE* f = fopen(options.m_Cpp.c_str(), "wb");
        if (!f)
            return false;
        fprintf(f, "// Generated by tnpack from %s. Do not edit.\n#include <stdint.h>\n\n", options.m_Input.c_str());
        for (int i = 0; i < 3; ++i)
            WriteArray(f, (options.m_Symbol + "_" + kinds[i]).c_str(), *blobs[i]);
        bool ok = fclose(f) == 0;

        f = fopen(options.m_Header.c_str(), "wb");
        if (!f)
            return false;
        fprintf(f, "// Generated by tnpack. Do not edit.\n#pragma once\n#include <stdint.h>\n\n");
        for (int i = 0; i < 3; ++i)
        {
            std::string name = options.m_Symbol + "_" + kinds[i];
            fprintf(f, "extern const uint8_t %s[];\nextern const uint32_t %s_size;\n", name.c_str(), name.c_str());
        }
        return fclose(f) == 0 && ok;
    }

    bool ParseArguments(int argc, char** argv, Options* options)
    {
        std::vector<std::string> positional;
        for (int i = 1; i < argc; ++i)
        {
            std::string a = argv[i];
            bool has_value = i + 1 < argc;
            auto value = [&]() { return std::string(argv[++i]); };
            if (a == "--help" || a == "-h")
            {
                options->m_Help = true;
                return true;
            }
            if (TakesValue(a) && !has_value)
            {
                fprintf(stderr, "tnpack: %s needs a value\n", a.c_str());
                return false;
            }
            if (a == "--key")
                options->m_Key = value();
            else if (a == "--sign-key")
                options->m_SignKey = value();
            else if (a == "--openssl")
                options->m_OpenSSL = value();
            else if (a == "--project")
                options->m_Project = value();
            else if (a == "--engine-version")
                options->m_EngineVersions.push_back(value());
            else if (a == "--resource-hash" || a == "--signature-hash")
            {
                std::string v = value();
                if (!ParseHash(v, a == "--resource-hash" ? &options->m_ResourceHash : &options->m_SignatureHash))
                {
                    fprintf(stderr, "tnpack: unknown hash algorithm %s\n", v.c_str());
                    return false;
                }
            }
            else if (a == "--mode")
            {
                std::string v = value();
                if (!ParseMode(v, &options->m_Mode))
                {
                    fprintf(stderr, "tnpack: unknown mode %s\n", v.c_str());
                    return false;
                }
            }
            else if (a == "--file-mode")
            {
                std::string v = value();
                size_t eq = v.rfind('=');
                Mode mode;
                if (eq == std::string::npos || !ParseMode(v.substr(eq + 1), &mode))
                {
                    fprintf(stderr, "tnpack: bad --file-mode %s\n", v.c_str());
                    return false;
                }
                options->m_FileModes[v.substr(0, eq)] = mode;
            }
            else if (a == "--exclude")
                options->m_Excluded.push_back(value());
            else if (a == "--depends")
                options->m_Depends = value();
            else if (a == "--cpp")
                options->m_Cpp = value();
            else if (a == "--header")
                options->m_Header = value();
            else if (a == "--symbol")
                options->m_Symbol = value();
            else if (a.size() > 1 && a[0] == '-')
            {
                fprintf(stderr, "tnpack: unknown option %s\n", a.c_str());
                return false;
            }
            else
                positional.push_back(a);
        }
        if (positional.size() != 2)
            return false;
        options->m_Input = positional[0];
        options->m_Base = positional[1];
        if (options->m_Key.empty() || options->m_Key.size() > 16)
        {
            fprintf(stderr, "tnpack: the key must be 1 to 16 characters long\n");
            return false;
        }
        if (options->m_Cpp.empty() != options->m_Symbol.empty() || options->m_Cpp.empty() != options->m_Header.empty())
        {
            fprintf(stderr, "tnpack: --cpp, --header and --symbol go together\n");
            return false;
        }
        if (options->m_Project.empty())
        {
            size_t slash = options->m_Base.rfind('/');
            options->m_Project = slash == std::string::npos ? options->m_Base : options->m_Base.substr(slash + 1);
        }
        return true;
    }

    int Pack(const Options& options)
    {
        std::vector<std::string> relative;
        if (!ListFiles(options.m_Input, "", &relative))
            return 1;

        std::vector<File> files;
        for (const std::string& r : relative)
        {
            File file;
            file.m_Url = "/" + r;
            file.m_UrlHash = tnHashString64(file.m_Url.c_str());
            if (!ReadWholeFile(options.m_Input + "/" + r, &file.m_Bytes))
            {
                fprintf(stderr, "tnpack: cannot read %s\n", r.c_str());
                return 1;
            }
            file.m_Digest = Digest(options.m_ResourceHash, file.m_Bytes.data(), file.m_Bytes.size());
            file.m_Excluded = std::find(options.m_Excluded.begin(), options.m_Excluded.end(), file.m_Url) !=
                              options.m_Excluded.end();
            files.push_back(file);
        }
        for (const std::string& url : options.m_Excluded)
        {
            if (std::none_of(files.begin(), files.end(), [&](const File& f) { return f.m_Url == url; }))
            {
                fprintf(stderr, "tnpack: --exclude %s: no such file\n", url.c_str());
                return 1;
            }
        }
        for (const auto& fm : options.m_FileModes)
        {
            if (std::none_of(files.begin(), files.end(), [&](const File& f) { return f.m_Url == fm.first; }))
            {
                fprintf(stderr, "tnpack: --file-mode %s: no such file\n", fm.first.c_str());
                return 1;
            }
        }

        // The manifest is searched by url_hash; dependants index this order.
        std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.m_UrlHash < b.m_UrlHash; });
        for (size_t i = 1; i < files.size(); ++i)
        {
            if (files[i].m_UrlHash == files[i - 1].m_UrlHash)
            {
                fprintf(stderr, "tnpack: %s and %s have the same path hash\n", files[i - 1].m_Url.c_str(),
                        files[i].m_Url.c_str());
                return 1;
            }
        }
        if (!ReadDepends(options, files))
            return 1;

        // One archive entry per distinct content, slots in byte order.
        std::vector<uint8_t> data;
        std::vector<Stored> stored;
        std::vector<const File*> by_digest;
        for (const File& f : files)
        {
            if (!f.m_Excluded)
                by_digest.push_back(&f);
        }
        std::stable_sort(by_digest.begin(), by_digest.end(),
                         [](const File* a, const File* b) { return a->m_Digest < b->m_Digest; });
        for (const File* f : by_digest)
        {
            if (!stored.empty() && std::equal(f->m_Digest.begin(), f->m_Digest.end(), stored.back().m_Digest.begin()))
                continue;
            auto fm = options.m_FileModes.find(f->m_Url);
            Stored s;
            if (!StoreEntry(options, fm == options.m_FileModes.end() ? options.m_Mode : fm->second, *f, data, &s))
                return 1;
            stored.push_back(s);
        }

        uint32_t count = (uint32_t)stored.size();
        std::vector<uint8_t> index(HEADER_SIZE + (size_t)count * (SLOT_SIZE + ENTRY_SIZE), 0);
        PutBigEndian32(&index[0], INDEX_VERSION);
        PutBigEndian32(&index[16], count);
        PutBigEndian32(&index[20], HEADER_SIZE + count * SLOT_SIZE);
        PutBigEndian32(&index[24], HEADER_SIZE);
        PutBigEndian32(&index[28], tnResource::DigestLength(options.m_ResourceHash));
        for (uint32_t i = 0; i < count; ++i)
        {
            memcpy(&index[HEADER_SIZE + i * SLOT_SIZE], stored[i].m_Digest.data(), SLOT_SIZE);
            uint8_t* e = &index[HEADER_SIZE + count * SLOT_SIZE + i * ENTRY_SIZE];
            PutBigEndian32(e, stored[i].m_Offset);
            PutBigEndian32(e + 4, stored[i].m_Size);
            PutBigEndian32(e + 8, stored[i].m_CompressedSize);
            PutBigEndian32(e + 12, stored[i].m_Flags);
        }
        // The archive identifier: MD5 of the slots and entries.
        uint8_t identifier[16];
        tnCrypt::HashMd5(index.data() + HEADER_SIZE, (uint32_t)(index.size() - HEADER_SIZE), identifier);
        memcpy(&index[32], identifier, sizeof(identifier));

        // The manifest.
        std::vector<uint8_t> project_id = Digest(tnResourceTDF::HASH_SHA1, (const uint8_t*)options.m_Project.data(),
                                                 options.m_Project.size());
        std::vector<std::vector<uint8_t>> engine_digests;
        for (const std::string& v : options.m_EngineVersions)
            engine_digests.push_back(Digest(tnResourceTDF::HASH_SHA1, (const uint8_t*)v.data(), v.size()));

        std::vector<tnResourceTDF::HashDigest> engine_versions(engine_digests.size());
        for (size_t i = 0; i < engine_digests.size(); ++i)
        {
            engine_versions[i].m_Data.m_Data = engine_digests[i].data();
            engine_versions[i].m_Data.m_ArrayCount = (uint32_t)engine_digests[i].size();
        }
        std::vector<tnResourceTDF::ResourceEntry> entries(files.size());
        for (size_t i = 0; i < files.size(); ++i)
        {
            const File& f = files[i];
            tnResource::InitResourceEntry(&entries[i], f.m_Url.c_str(), f.m_Digest.data(), (uint32_t)f.m_Digest.size(),
                                          f.m_Dependants.data(), (uint32_t)f.m_Dependants.size(), !f.m_Excluded);
        }

        tnResourceTDF::ManifestData manifest_data;
        tnResource::InitManifestData(&manifest_data, options.m_ResourceHash, options.m_SignatureHash, project_id.data(),
                                     (uint32_t)project_id.size());
        manifest_data.m_EngineVersions.m_Data = engine_versions.data();
        manifest_data.m_EngineVersions.m_ArrayCount = (uint32_t)engine_versions.size();
        manifest_data.m_Resources.m_Data = entries.data();
        manifest_data.m_Resources.m_ArrayCount = (uint32_t)entries.size();

        tnArray<uint8_t> data_bytes;
        if (tnTDF::SaveMessageToArray(&manifest_data, tnResourceTDF::ManifestData::m_TDFDescriptor, data_bytes) !=
            tnTDF::RESULT_OK)
        {
            fprintf(stderr, "tnpack: cannot encode the manifest\n");
            return 1;
        }

        std::vector<uint8_t> signature;
        if (!options.m_SignKey.empty())
        {
            std::vector<uint8_t> digest = Digest(options.m_SignatureHash, data_bytes.Begin(), data_bytes.Size());
            if (!Sign(options, digest, &signature))
                return 1;
        }

        tnArray<uint8_t> file_bytes;
        if (!tnResource::EncodeManifestFile(data_bytes.Begin(), data_bytes.Size(), signature.data(), (uint32_t)signature.size(),
                                            identifier, sizeof(identifier), file_bytes))
        {
            fprintf(stderr, "tnpack: cannot encode the manifest file\n");
            return 1;
        }
        std::vector<uint8_t> manifest(file_bytes.Begin(), file_bytes.Begin() + file_bytes.Size());

        if (!WriteWholeFile(options.m_Base + ".arci", index.data(), index.size()) ||
            !WriteWholeFile(options.m_Base + ".arcd", data.data(), data.size()) ||
            !WriteWholeFile(options.m_Base + ".tmanifest", manifest.data(), manifest.size()))
            return 1;
        if (!options.m_Cpp.empty() && !WriteCpp(options, index, data, manifest))
        {
            fprintf(stderr, "tnpack: cannot write %s\n", options.m_Cpp.c_str());
            return 1;
        }
        return 0;
    }
}

int main(int argc, char** argv)
{
    Options options;
    if (!ParseArguments(argc, argv, &options))
    {
        Usage(stderr);
        return 2;
    }
    if (options.m_Help)
    {
        Usage(stdout);
        return 0;
    }
    return Pack(options);
}
