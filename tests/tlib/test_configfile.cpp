/*
 * Checks how tnConfigFile turns INI-style text, command line overrides and file locations into
 * values looked up as section.key. The base fixture parses text held in memory and gathers each
 * log line in a vector, so a test can demand the exact warnings or none; the disk fixture adds a
 * temp folder and loads through a path or URL. Parse and Load keep their result in the fixture,
 * which deletes it at the next call or at teardown. The larger tests are tables of cases walked in
 * one loop.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "common/temp_folder.h"
#include "tlib/configfile.h"
#include "tlib/diag/log.h"
#include "tlib/tlib.h"

namespace
{
    // Holds bare pointers, so the strings behind them must live at least until the load call
    // returns.
    typedef std::vector<const char*> Args;

    // Stores a copy of the line as its own vector entry, so tests can count messages as well as
    // compare them.
    void Capture(void* user_data, const char* line)
    {
        ((std::vector<std::string>*)user_data)->push_back(line);
    }

    // Lines are compared whole, including the prefix and the final newline.
    std::string Warning(const std::string& text)
    {
        return "WARNING:TLIB: " + text + "\n";
    }

    class ConfigFileTest : public ::testing::Test
    {
    protected:
        // Debug state and log threshold outlive the fixture, so the old values are saved before
        // they are changed. The threshold is set to debug so that warnings reach the callback.
        void SetUp() override
        {
            m_DebugWas = tnLib::DebugEnabled();
            m_ThresholdWas = tnLog::GetThreshold();
            tnLib::SetDebugEnabled(true);
            tnLog::SetThreshold(tnLog::LOG_SEVERITY_DEBUG);
            tnLog::SetCallback(Capture, &m_Lines);
        }

        // m_Config may be null here, after a failed load or when nothing was loaded, and Delete
        // accepts that. The callback is removed because m_Lines dies with the fixture.
        void TearDown() override
        {
            tnConfigFile::Delete(m_Config);
            tnLog::SetCallback(0, 0);
            tnLog::SetThreshold(m_ThresholdWas);
            tnLib::SetDebugEnabled(m_DebugWas);
        }

        // The old config is deleted before its pointer is overwritten, which would otherwise leak
        // it. The lines are cleared just before the load, so they hold only what that load
        // reports. The text goes in with its length, and an empty argument list as a null pointer.
        tnConfigFile::Result Parse(const std::string& text, const Args& args = Args())
        {
            tnConfigFile::Delete(m_Config);
            m_Config = (tnConfigFile::Config*)&m_Lines; // must be cleared on every path
            m_Lines.clear();
            return tnConfigFile::LoadFromBuffer(text.data(), (uint32_t)text.size(), (int)args.size(), args.empty() ? 0 : (const char**)args.data(), &m_Config);
        }

        int Count(const std::string& line) const
        {
            int n = 0;
            for (const std::string& l : m_Lines)
                n += l == line;
            return n;
        }

        // Owned by the fixture, one config at a time.
        tnConfigFile::Config*    m_Config = 0;
        std::vector<std::string> m_Lines;
        bool                     m_DebugWas = true;
        tnLog::Severity          m_ThresholdWas = tnLog::LOG_SEVERITY_USER;
    };

    // A temp folder that the test works in; the old working folder comes back after.
    class ConfigFileDiskTest : public ConfigFileTest
    {
    protected:
        void SetUp() override
        {
            ConfigFileTest::SetUp();
            ASSERT_NE(nullptr, getcwd(m_OldCwd, sizeof(m_OldCwd)));
            ASSERT_EQ(0, chdir(m_Dir.c_str()));
        }

        // Leaves the temp folder before the members are destroyed, so it is no longer the working
        // folder when m_Folder goes.
        void TearDown() override
        {
            EXPECT_EQ(0, chdir(m_OldCwd));
            ConfigFileTest::TearDown();
        }

        // Binary mode keeps CR LF pairs exactly as given. The path comes back even if the open
        // failed, which the EXPECT has then recorded.
        std::string Write(const std::string& name, const std::string& text)
        {
            std::string path = m_Dir + "/" + name;
            FILE* f = fopen(path.c_str(), "wb");
            EXPECT_NE(nullptr, f);
            if (f)
            {
                fwrite(text.data(), 1, text.size(), f);
                fclose(f);
            }
            return path;
        }

        // Creates one level only, so parent folders must be made first.
        std::string MakeDir(const std::string& name)
        {
            std::string path = m_Dir + "/" + name;
            EXPECT_EQ(0, mkdir(path.c_str(), 0700));
            return path;
        }

        // Works like Parse on a location; relative ones resolve against the temp folder because
        // SetUp made it the working folder.
        tnConfigFile::Result Load(const std::string& url, const Args& args = Args())
        {
            tnConfigFile::Delete(m_Config);
            m_Config = (tnConfigFile::Config*)&m_Lines;
            m_Lines.clear();
            return tnConfigFile::Load(url.c_str(), (int)args.size(), args.empty() ? 0 : (const char**)args.data(), &m_Config);
        }

        // Must stay ahead of m_Dir, whose initializer reads it, since members are initialized in
        // the order they are declared.
        tnTest::TempFolder m_Folder{ "tn_configfile" };
        const std::string  m_Dir = m_Folder.Path();
        char               m_OldCwd[4096];
    };
}

TEST_F(ConfigFileTest, ParseCases)
{
    struct Case
    {
        const char*          label;
        std::string          text;
        tnConfigFile::Result result;
        int                  line;  // of the error
        const char*          name;  // looked up on success
        const char*          value; // null: absent
    };
    // The longest section name accepted; the row with one more character fails.
    const std::string section511(511, 's');
    // With "s." in front the full name has 1023 characters, the longest accepted. One more k makes
    // 1024 and fails.
    const std::string key1021(1021, 'k');
    // A # starts a comment at the very start of a line or right after the closing bracket; after
    // blanks it is a syntax error, and inside a value it is plain text. Carriage returns are
    // dropped, blanks after the equals sign skipped, trailing blanks kept. A key before any
    // section is found as ".k". A 0xFF byte in place of ] or = gives the unexpected-end result
    // instead of a syntax error. The successful rows at the length limits look up an absent key,
    // since their contents are checked after the loop.
    const Case kCases[] = {
        {"section and key", "[display]\nwidth = 960\n", tnConfigFile::RESULT_OK, 0, "display.width", "960"},
        {"crlf", "[display]\r\nwidth = 960\r\nheight = 640\r\n", tnConfigFile::RESULT_OK, 0, "display.height", "640"},
        {"no final newline", "[display]\nwidth = 960", tnConfigFile::RESULT_OK, 0, "display.width", "960"},
        {"cr anywhere", "\r[a]\r\nk\r =\r v\r\n", tnConfigFile::RESULT_OK, 0, "a.k", "v"},
        {"empty text", "", tnConfigFile::RESULT_OK, 0, "a.k", 0},
        {"key before any section", "k = 1\n", tnConfigFile::RESULT_OK, 0, ".k", "1"},
        {"empty section name", "[]\nk = 1\n", tnConfigFile::RESULT_OK, 0, ".k", "1"},
        {"later section", "[a]\nk = 1\n[b]\nk = 2\n", tnConfigFile::RESULT_OK, 0, "b.k", "2"},
        {"trailing blanks kept", "[a]\nk = v  \n", tnConfigFile::RESULT_OK, 0, "a.k", "v  "},
        {"empty value", "[a]\nk =\n", tnConfigFile::RESULT_OK, 0, "a.k", ""},
        {"tabs around equals", "[a]\nk\t=\t v\n", tnConfigFile::RESULT_OK, 0, "a.k", "v"},
        {"comments", "# one\n; two\n[a]\n#three\nk = 1\n", tnConfigFile::RESULT_OK, 0, "a.k", "1"},
        {"comment after bracket", "[a]# note\nk = 1\n", tnConfigFile::RESULT_OK, 0, "a.k", "1"},
        {"hash inside value", "[a]\nk = 1 # not a comment\n", tnConfigFile::RESULT_OK, 0, "a.k", "1 # not a comment"},
        {"value 2047", "[a]\nk = " + std::string(2047, 'v') + "\n", tnConfigFile::RESULT_OK, 0, "a.v", 0},
        {"section 511", "[" + section511 + "]\n", tnConfigFile::RESULT_OK, 0, "a.k", 0},
        {"name 1023", "[s]\n" + key1021 + " = 1\n", tnConfigFile::RESULT_OK, 0, "a.k", 0},
        {"blank in header", "[a]\n\n[sec tion]\nk = 1\n", tnConfigFile::RESULT_BAD_SYNTAX, 3, 0, 0},
        {"unclosed header", "[a\nk = 1\n", tnConfigFile::RESULT_BAD_SYNTAX, 1, 0, 0},
        {"hash after blanks", "[a]\n  # no comment\n", tnConfigFile::RESULT_BAD_SYNTAX, 2, 0, 0},
        {"hash after header blank", "[a] # no comment\n", tnConfigFile::RESULT_BAD_SYNTAX, 1, 0, 0},
        {"missing equals", "[a]\nk = 1\nk2 2\n", tnConfigFile::RESULT_BAD_SYNTAX, 3, 0, 0},
        {"key at end of text", "[a]\nk", tnConfigFile::RESULT_BAD_SYNTAX, 2, 0, 0},
        {"dash in key", "[a]\nbad-key = 1\n", tnConfigFile::RESULT_BAD_SYNTAX, 2, 0, 0},
        {"crlf error line", "[a]\r\n\r\nx y\r\n", tnConfigFile::RESULT_BAD_SYNTAX, 3, 0, 0},
        {"0xFF for bracket", "[a\xFF]\n", tnConfigFile::RESULT_UNEXPECTED_END, 1, 0, 0},
        {"0xFF for equals", "[a]\n\nk \xFF= 1\n", tnConfigFile::RESULT_UNEXPECTED_END, 3, 0, 0},
        {"value 2048", "[a]\nk = " + std::string(2048, 'v') + "\n", tnConfigFile::RESULT_TOKEN_TOO_LONG, 2, 0, 0},
        {"section 512", "[" + section511 + "s]\n", tnConfigFile::RESULT_TOKEN_TOO_LONG, 1, 0, 0},
        {"name 1024", "[s]\n" + key1021 + "k = 1\n", tnConfigFile::RESULT_TOKEN_TOO_LONG, 2, 0, 0},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(c.result, Parse(c.text));
        if (c.result != tnConfigFile::RESULT_OK)
        {
            // A failed parse must replace the planted pointer with null and log a single line, the
            // one that gives the position.
            EXPECT_EQ(nullptr, m_Config);
            ASSERT_EQ(1u, m_Lines.size());
            EXPECT_EQ(Warning("Config file parse error in file '<buffer>' at line: " + std::to_string(c.line)), m_Lines[0]);
            continue;
        }
        ASSERT_NE(nullptr, m_Config);
        EXPECT_TRUE(m_Lines.empty());
        // EXPECT_STREQ accepts two null pointers as equal, which is how the rows with an absent
        // key pass.
        EXPECT_STREQ(c.value, tnConfigFile::GetString(m_Config, c.name, 0));
    }

    ASSERT_EQ(tnConfigFile::RESULT_OK, Parse("[a]\nk = " + std::string(2047, 'v') + "\n"));
    // The default is "" because comparing a std::string with a null pointer is undefined, and a
    // lost key would then crash the test instead of failing it.
    EXPECT_EQ(std::string(2047, 'v'), tnConfigFile::GetString(m_Config, "a.k", ""));
    ASSERT_EQ(tnConfigFile::RESULT_OK, Parse("[s]\n" + key1021 + " = 1\n"));
    EXPECT_EQ(1, tnConfigFile::GetInt(m_Config, ("s." + key1021).c_str(), 0));
    ASSERT_EQ(tnConfigFile::RESULT_OK, Parse("[" + section511 + "]\nk = 2\n"));
    EXPECT_EQ(2, tnConfigFile::GetInt(m_Config, (section511 + ".k").c_str(), 0));
}

TEST_F(ConfigFileTest, CommandLineOverrides)
{
    const std::string kText = "[display]\nwidth = 960\nheight = 640\n";
    // display.w is a prefix of display.width, so names must be compared whole: 1280 goes to width,
    // and display.w becomes a key of its own.
    ASSERT_EQ(tnConfigFile::RESULT_OK, Parse(kText, {"game", "--config=display.width=1280", "--config=display.w=1"}));
    EXPECT_EQ(1280, tnConfigFile::GetInt(m_Config, "display.width", 0));
    EXPECT_EQ(1, tnConfigFile::GetInt(m_Config, "display.w", 0));
    EXPECT_EQ(640, tnConfigFile::GetInt(m_Config, "display.height", 0));
    EXPECT_TRUE(m_Lines.empty());

    // The first argument naming a key wins, for file keys and new keys alike.
    ASSERT_EQ(tnConfigFile::RESULT_OK, Parse(kText, {"--config=display.width=1", "--config=display.width=2",
                                                     "--config=x.y=3", "--config=x.y=4"}));
    EXPECT_EQ(1, tnConfigFile::GetInt(m_Config, "display.width", 0));
    EXPECT_EQ(3, tnConfigFile::GetInt(m_Config, "x.y", 0));

    // Empty value, '=' inside the value, and arguments that are not overrides.
    ASSERT_EQ(tnConfigFile::RESULT_OK, Parse(kText, {"--config=a.empty=", "--config=a.eq=b=c", "-config=a.no=1",
                                                     "--verbose", "game.projectc"}));
    EXPECT_STREQ("", tnConfigFile::GetString(m_Config, "a.empty", "default"));
    // The name ends at the first equals sign after the option prefix: a.eq=b=c gives the name a.eq
    // and the value b=c.
    EXPECT_STREQ("b=c", tnConfigFile::GetString(m_Config, "a.eq", 0));
    EXPECT_EQ(nullptr, tnConfigFile::GetString(m_Config, "a.no", 0));
    EXPECT_TRUE(m_Lines.empty());

    // Without a second '=': warned for each key line and once at the end, never applied.
    ASSERT_EQ(tnConfigFile::RESULT_OK, Parse(kText, {"--config=display.width", "--config=display.height=1"}));
    EXPECT_EQ(960, tnConfigFile::GetInt(m_Config, "display.width", 0));
    EXPECT_EQ(1, tnConfigFile::GetInt(m_Config, "display.height", 0));
    // Two key lines in the text plus the pass at the end make 3 warnings. The total on the next
    // line shows that the valid height override adds none.
    EXPECT_EQ(3, Count(Warning("Invalid config option: --config=display.width")));
    EXPECT_EQ(3u, m_Lines.size());

    // Empty text has no key lines, so this value can only enter through the pass over the
    // arguments at the end.
    ASSERT_EQ(tnConfigFile::RESULT_OK, Parse("", {"--config=a.b=1"}));
    EXPECT_EQ(1, tnConfigFile::GetInt(m_Config, "a.b", 0));
}

TEST_F(ConfigFileTest, DuplicateKeyKeepsFirst)
{
    // The second width does not directly follow the first, so a duplicate must be found among all
    // earlier keys. It is a warning, not an error, and the parse succeeds.
    ASSERT_EQ(tnConfigFile::RESULT_OK, Parse("[display]\nwidth = 960\nheight = 1\nwidth = 1024\n"));
    EXPECT_STREQ("960", tnConfigFile::GetString(m_Config, "display.width", 0));
    ASSERT_EQ(1u, m_Lines.size());
    EXPECT_EQ(Warning("Config value 'display.width' specified twice. First value will be used."), m_Lines[0]);

    // The override replaces the first definition only.
    ASSERT_EQ(tnConfigFile::RESULT_OK, Parse("[a]\nk = 1\nk = 2\n", {"--config=a.k=3"}));
    EXPECT_EQ(3, tnConfigFile::GetInt(m_Config, "a.k", 0));
    // Overriding the key does not silence the warning about its second definition.
    EXPECT_EQ(1, Count(Warning("Config value 'a.k' specified twice. First value will be used.")));
}

TEST_F(ConfigFileTest, GetIntAndGetFloat)
{
    struct Case
    {
        const char* value;
        int32_t     as_int;   // default 42
        float       as_float; // default -1.5
        bool        int_warns;
        bool        float_warns;
    };
    // The whole value must convert: leading blanks and a sign are fine, but "5 " fails on its
    // trailing blank. Integers are decimal, so 0x10 is refused, while the float reader takes it as
    // 16. Integers out of range are clamped to the int32_t limits without a warning. Floats
    // overflow to infinity, also without one: -1e39 fits a double but lies beyond the float limit
    // of about 3.4e38.
    const Case kCases[] = {
        {"5", 5, 5.0f, false, false},
        {"  -12", -12, -12.0f, false, false},
        {"+7", 7, 7.0f, false, false},
        {"5 ", 42, -1.5f, true, true},
        {"", 42, -1.5f, true, true},
        {"abc", 42, -1.5f, true, true},
        {"0x10", 42, 16.0f, true, false},
        {"1.5", 42, 1.5f, true, false},
        {" 2e3", 42, 2000.0f, true, false},
        {"99999999999", INT32_MAX, 99999999999.0f, false, false},
        {"-99999999999", INT32_MIN, -99999999999.0f, false, false},
        {"1e400", 42, INFINITY, true, false},
        {"-1e39", 42, -INFINITY, true, false},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.value);
        // An override keeps leading blanks, which a file line drops.
        std::string arg = std::string("--config=a.k=") + c.value;
        ASSERT_EQ(tnConfigFile::RESULT_OK, Parse("", {arg.c_str()}));
        EXPECT_EQ(c.as_int, tnConfigFile::GetInt(m_Config, "a.k", 42));
        std::vector<std::string> expected;
        if (c.int_warns)
            expected.push_back(Warning(std::string("Unable to convert '") + c.value + "' to int"));
        // Comparing the full list catches a surplus warning as well as a missing one.
        EXPECT_EQ(expected, m_Lines);

        // Drops the int warning so that it is not held against the float call.
        m_Lines.clear();
        EXPECT_FLOAT_EQ(c.as_float, tnConfigFile::GetFloat(m_Config, "a.k", -1.5f));
        expected.clear();
        if (c.float_warns)
            expected.push_back(Warning(std::string("Unable to convert '") + c.value + "' to float"));
        EXPECT_EQ(expected, m_Lines);
    }

    ASSERT_EQ(tnConfigFile::RESULT_OK, Parse("[a]\nk = 5 \n"));
    // From a file line the trailing blank survives parsing, so the conversion fails here too and
    // the default comes back.
    EXPECT_EQ(42, tnConfigFile::GetInt(m_Config, "a.k", 42));
    EXPECT_EQ(std::vector<std::string>{Warning("Unable to convert '5 ' to int")}, m_Lines);

    m_Lines.clear();
    // A missing key is no conversion failure, so the default is returned without a warning.
    EXPECT_EQ(42, tnConfigFile::GetInt(m_Config, "a.missing", 42));
    EXPECT_EQ(2.5f, tnConfigFile::GetFloat(m_Config, "a.missing", 2.5f));
    EXPECT_STREQ("d", tnConfigFile::GetString(m_Config, "a.missing", "d"));
    EXPECT_EQ(nullptr, tnConfigFile::GetString(m_Config, "a.missing", 0));
    EXPECT_TRUE(m_Lines.empty());

    // No settings at all behave as settings without the key.
    EXPECT_EQ(7, tnConfigFile::GetInt(0, "a.k", 7));
    tnConfigFile::Delete(0);
}

TEST_F(ConfigFileDiskTest, LoadLocations)
{
    const std::string kText = "; settings\r\n[display]\r\nwidth = 960\r\nheight = 640";
    const std::string path = Write("game.projectc", kText);
    // A folder named C: and files with a colon in their names let these locations be found on disk
    // under their literal text.
    MakeDir("C:");
    Write("C:/game.projectc", kText);
    Write("host:game.projectc", kText);
    Write("data:game.projectc", kText);
    Write("bad.projectc", "[a]\nok = 1\n[sec tion]\n");
    MakeDir("folder.projectc");

    struct Case
    {
        std::string          url;
        tnConfigFile::Result result;
    };
    // FILE: is refused although game.projectc exists, so the scheme must be in lower case.
    // C:/game.projectc loads because that path exists, but C:/nope.projectc gives the bad-location
    // result, where host:nope.projectc gives cannot-open.
    const Case kCases[] = {
        {path, tnConfigFile::RESULT_OK},
        {"game.projectc", tnConfigFile::RESULT_OK},
        {"file:" + path, tnConfigFile::RESULT_OK},
        {"file://" + path, tnConfigFile::RESULT_OK},
        {"host:game.projectc", tnConfigFile::RESULT_OK},
        {"data:game.projectc", tnConfigFile::RESULT_OK},
        {"C:/game.projectc", tnConfigFile::RESULT_OK},
        {"nope.projectc", tnConfigFile::RESULT_CANNOT_OPEN},
        {"file:nope.projectc", tnConfigFile::RESULT_CANNOT_OPEN},
        {"host:nope.projectc", tnConfigFile::RESULT_CANNOT_OPEN},
        {"C:/nope.projectc", tnConfigFile::RESULT_BAD_LOCATION},
        {"ftp://localhost/game.projectc", tnConfigFile::RESULT_BAD_LOCATION},
        {"FILE:game.projectc", tnConfigFile::RESULT_BAD_LOCATION},
        {"bad.projectc", tnConfigFile::RESULT_BAD_SYNTAX},
        {"folder.projectc", tnConfigFile::RESULT_CANNOT_OPEN},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.url);
        ASSERT_EQ(c.result, Load(c.url, {"--config=display.height=720"}));
        if (c.result != tnConfigFile::RESULT_OK)
        {
            EXPECT_EQ(nullptr, m_Config);
            continue;
        }
        ASSERT_NE(nullptr, m_Config);
        // The width can only come from the file, and the height of 720 only from the override that
        // replaces the file's 640.
        EXPECT_EQ(960, tnConfigFile::GetInt(m_Config, "display.width", 0));
        EXPECT_EQ(720, tnConfigFile::GetInt(m_Config, "display.height", 0));
    }

    ASSERT_EQ(tnConfigFile::RESULT_BAD_SYNTAX, Load("bad.projectc"));
    ASSERT_EQ(1u, m_Lines.size());
    // The message names the location as passed in, where text from memory shows <buffer>.
    EXPECT_EQ(Warning("Config file parse error in file 'bad.projectc' at line: 3"), m_Lines[0]);

    ASSERT_EQ(tnConfigFile::RESULT_OK, Load(Write("empty.projectc", "")));
    EXPECT_EQ(5, tnConfigFile::GetInt(m_Config, "display.width", 5));
}

// A location longer than the parsed URI fields must not load a file named by
// its cut text.
TEST_F(ConfigFileDiskTest, LongLocationsAreNotCut)
{
    // A file path of 2047 characters, the longest the parsed path holds.
    std::string name;
    // Nests folders with names of 200 characters because common file systems limit one name to
    // 255. Each round uses up 201 characters and stops with 50 to 250 left for the file name. With
    // a folder path of 20 characters, 2026 remain, nine rounds take 1809, and the file name gets
    // 217.
    while (2047 - (m_Dir.size() + 1 + name.size()) > 250)
    {
        name += std::string(200, 'd');
        MakeDir(name);
        name += "/";
    }
    name += std::string(2047 - m_Dir.size() - 1 - name.size(), 'f');
    const std::string fits = Write(name, "[display]\nwidth = 1\n");
    // Shares its first 2047 characters with the other file but holds another width, so loading a
    // cut path would show up as 1 instead of 2.
    const std::string longer = Write(name + "y", "[display]\nwidth = 2\n");
    ASSERT_EQ(2047u, fits.size());

    struct Case
    {
        std::string          url;
        tnConfigFile::Result result;
        int                  width;
    };
    // As a plain path the 2048 characters still load, while behind file: the same path is refused.
    // The path with an x added does not exist, but cutting it would hit the first file, so only
    // cannot-open is right. In the last row it is the 61-digit port that is too long.
    const Case kCases[] = {
        {fits, tnConfigFile::RESULT_OK, 1},
        {"file://" + fits, tnConfigFile::RESULT_OK, 1},
        {longer, tnConfigFile::RESULT_OK, 2},
        {fits + "x", tnConfigFile::RESULT_CANNOT_OPEN, 0},
        {"file://" + longer, tnConfigFile::RESULT_BAD_LOCATION, 0},
        {"file:" + longer, tnConfigFile::RESULT_BAD_LOCATION, 0},
        {"http://127.0.0.1:1/" + std::string(2048, 'p'), tnConfigFile::RESULT_BAD_LOCATION, 0},
        {"http://127.0.0.1:" + std::string(60, '0') + "1/game.projectc", tnConfigFile::RESULT_BAD_LOCATION, 0},
    };
    for (const Case& c : kCases)
    {
        // Shortened because these locations run to about 2000 characters; the length tells similar
        // rows apart.
        SCOPED_TRACE(c.url.substr(0, 40) + "... (" + std::to_string(c.url.size()) + " characters)");
        ASSERT_EQ(c.result, Load(c.url));
        if (c.result == tnConfigFile::RESULT_OK)
            EXPECT_EQ(c.width, tnConfigFile::GetInt(m_Config, "display.width", 0));
        else
            EXPECT_EQ(nullptr, m_Config);
    }
}

TEST(ConfigFileDeathTest, LoadAssertions)
{
    tnConfigFile::Config* config = 0;
    // The comma ends the pattern right after the asserted expression, so a longer condition that
    // merely starts with url does not match. Each call leaves out one required pointer, and the
    // null argument list is not what ends the program.
    EXPECT_DEATH(tnConfigFile::Load(0, 0, 0, &config), "Assertion failed: url,");
    EXPECT_DEATH(tnConfigFile::Load("game.projectc", 0, 0, 0), "Assertion failed: config,");
}
