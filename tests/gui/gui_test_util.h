// Helpers of the GUI core tests: a script context with a GUI context and a
// scene, and test doubles at the core's callbacks (text metrics, texture-set
// animations, resize, layout apply, texture and URL callbacks).
#ifndef TN_TESTS_GUI_TEST_UTIL_H
#define TN_TESTS_GUI_TEST_UTIL_H

#include <gtest/gtest.h>

#include <string.h>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>
#include <lua.hpp>

#include "common/log_capture.h"
#include "gui/gui.h"
#include "gui/gui_private.h"
#include "script/lua_tdf.h"
#include "script/script.h"
#include "tlib/core/hash.h"
#include "tlib/message.h"

namespace tnGuiTest
{
    using namespace tnGui;

    // Every line is matched whole, its severity and domain included.
    class LogCapture : public tnTest::LogCapture
    {
    public:
        size_t Count(const std::string& line) const { return CountLine(line); }
        bool   Contains(const std::string& line) const { return CountLine(line) != 0; }
    };

    // ---- Test doubles ----

    // Width 10 per byte, ascent 8, descent 2.
    inline void TextMetricsDouble(const void*, const char* text, float, bool, float, float, TextMetrics* out_metrics)
    {
        // strlen counts bytes, not characters, so "abc" is 30 wide and a two-byte UTF-8 character
        // counts 20. The font, size and line-break arguments have no effect on the result.
        out_metrics->m_Width = 10.0f * (float)strlen(text);
        out_metrics->m_Height = 10.0f;
        out_metrics->m_MaxAscent = 8.0f;
        out_metrics->m_MaxDescent = 2.0f;
    }

    // The owner of a scene as the URL and path callbacks see it.
    inline tnMessage::URL OwnerURL()
    {
        tnMessage::URL url;
        // Cleared first so that any field not assigned below holds a defined value when URLs are
        // compared.
        tnMessage::ClearURL(&url);
        url.m_Socket = tnHashString64("main");
        url.m_Path = tnHashString64("/menu");
        url.m_Fragment = tnHashString64("gui");
        return url;
    }

    inline void GetURLDouble(Scene*, tnMessage::URL* out_url)
    {
        *out_url = OwnerURL();
    }

    // A path resolves to the hash of "/resolved" followed by the path.
    inline tnHash64 ResolvePathDouble(Scene*, const char* path, uint32_t path_length)
    {
        // Builds the string from the given length, so the path needs no terminator. The path "box"
        // of length 3 gives the hash of "/resolvedbox".
        std::string resolved = "/resolved" + std::string(path, path_length);
        return tnHashString64(resolved.c_str());
    }

    // Texture-set animations answered from a table of (texture source, animation id).
    struct TextureSetSource
    {
        struct Entry
        {
            int32_t            m_Result;
            TextureSetAnimDesc m_Desc;
        };

        // Keyed by the source's address and the hash of the animation name. The address serves
        // only as an identity and is not dereferenced here.
        std::map<std::pair<void*, tnHash64>, Entry> m_Entries;
        uint32_t                                    m_Fetches = 0;

        // Registers a successful answer, replacing an earlier one under the same key. The
        // description holds only a pointer to its texture coordinates, so that array must outlive
        // its use.
        void Add(void* texture_source, const char* animation, const TextureSetAnimDesc& desc)
        {
            m_Entries[{ texture_source, tnHashString64(animation) }] = { 0, desc };
        }

        // Registers an animation whose fetch returns the given code. The code should be non-zero,
        // since Fetch treats 0 as success and would hand out the blank description.
        void Fail(void* texture_source, const char* animation, int32_t result)
        {
            m_Entries[{ texture_source, tnHashString64(animation) }] = { result, TextureSetAnimDesc() };
        }

        // Fetch is a plain function without an instance argument, so it finds its table here. The
        // fixture sets the pointer in SetUp and clears it in TearDown.
        static inline TextureSetSource* s_Current = 0;

        // An unregistered pair gives -1. The output is written only for result 0, so on failure
        // the caller's description stays as it was. The counter includes failed lookups.
        static int32_t Fetch(void* texture_source, tnHash64 animation_id, TextureSetAnimDesc* out_data)
        {
            TextureSetSource* self = s_Current;
            ++self->m_Fetches;
            auto it = self->m_Entries.find({ texture_source, animation_id });
            if (it == self->m_Entries.end())
                return -1;
            if (it->second.m_Result == 0)
                *out_data = it->second.m_Desc;
            return it->second.m_Result;
        }
    };

    // A description of frames [start, end) over an image of width x height.
    inline TextureSetAnimDesc MakeAnimDesc(uint32_t start, uint32_t end, Playback playback, uint8_t fps, const float* tex_coords,
                                           uint16_t width, uint16_t height)
    {
        TextureSetAnimDesc desc;
        // Zeroes the fields not set below. The cast to void* keeps compilers from warning about a
        // memset over a class type.
        memset((void*)&desc, 0, sizeof(desc));
        desc.m_Start = start;
        // The end is exclusive: start 4 and end 12 describe eight frames, 4 to 11.
        desc.m_End = end;
        desc.m_Playback = playback;
        desc.m_FPS = fps;
        desc.m_TexCoords = tex_coords;
        desc.m_OriginalTextureWidth = width;
        desc.m_OriginalTextureHeight = height;
        return desc;
    }

    // Every callback a test wants to see, as text.
    struct Recorder
    {
        std::vector<std::string> m_Events;
        static inline Recorder*  s_Current = 0;

        // Needs a running fixture, since s_Current is null outside SetUp and TearDown. Events keep
        // the order in which the callbacks ran.
        static void Add(const std::string& event)
        {
            s_Current->m_Events.push_back(event);
        }
    };

    // ---- Fixture ----

    class GuiTest : public ::testing::Test
    {
    protected:
        // The doubles are connected first, then the script context is made, then the GUI context
        // that refers to it, and last the scene. TearDown undoes this in reverse.
        void SetUp() override
        {
            TextureSetSource::s_Current = &m_TextureSets;
            Recorder::s_Current = &m_Recorder;
            m_ScriptContext = tnScript::CreateContext(0, 0, false);
            ASSERT_NE(nullptr, m_ScriptContext);
            tnScript::InitContext(m_ScriptContext);
            L = tnScript::GetContextLuaState(m_ScriptContext);

            NewContextParams params;
            params.m_ScriptContext = m_ScriptContext;
            params.m_GetURLCallback = GetURLDouble;
            params.m_ResolvePathCallback = ResolvePathDouble;
            params.m_GetTextMetricsCallback = TextMetricsDouble;
            // Physical and project sizes are equal, so layout brings in no scaling between them.
            params.m_PhysicalWidth = 640;
            params.m_PhysicalHeight = 960;
            params.m_DefaultProjectWidth = 640;
            params.m_DefaultProjectHeight = 960;
            m_Context = NewContext(&params);
            m_Scene = NewTestScene();
        }

        void TearDown() override
        {
            // Scenes go before the context they were created from, and the script context goes
            // last.
            for (Scene* scene : m_Scenes)
                DeleteScene(scene);
            DeleteContext(m_Context);
            // Checks that neither the test nor the GUI code left values on the Lua stack. It has
            // to run before the script context is destroyed, because L belongs to it.
            EXPECT_EQ(0, lua_gettop(L));
            tnScript::ShutdownContext(m_ScriptContext);
            tnScript::DestroyContext(m_ScriptContext);
            // Cleared only after the scenes are gone, so a callback that runs during their
            // deletion still finds its target.
            TextureSetSource::s_Current = 0;
            Recorder::s_Current = 0;
        }

        // Deleted by the fixture unless the test deletes it (then call Forget).
        Scene* NewTestScene(NewSceneParams params = NewSceneParams())
        {
            // Overrides whatever the caller put in this field. A test that wants a scene without
            // the callback must call NewScene itself and delete that scene.
            params.m_FetchTextureSetAnimCallback = TextureSetSource::Fetch;
            Scene* scene = NewScene(m_Context, &params);
            m_Scenes.push_back(scene);
            return scene;
        }

        // Takes the scene off the cleanup list without deleting it; otherwise TearDown would
        // delete it a second time. A scene that isn't listed is ignored.
        void Forget(Scene* scene)
        {
            for (size_t i = 0; i < m_Scenes.size(); ++i)
            {
                if (m_Scenes[i] == scene)
                {
                    m_Scenes.erase(m_Scenes.begin() + (long)i);
                    return;
                }
            }
        }

        // Creates the node in the current m_Scene, so a test that replaces m_Scene gets its later
        // boxes in the new scene.
        HNode Box(float x = 0.0f, float y = 0.0f, float w = 10.0f, float h = 10.0f)
        {
            return NewNode(m_Scene, tnVMath::Point3(x, y, 0.0f), tnVMath::Vector3(w, h, 0.0f), NODE_TYPE_BOX);
        }

        InternalNode* Node(HNode node) { return GetNode(m_Scene, node); }

        // "" when the code ran, else its error.
        std::string RunLua(const std::string& code)
        {
            std::string error;
            // A compile error skips the call. Both kinds of failure leave one error value on the
            // stack, which is popped below to keep TearDown's stack check valid.
            if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0)
            {
                error = lua_tostring(L, -1);
                lua_pop(L, 1);
            }
            return error;
        }

        // tostring of a global expression's value.
        std::string Eval(const std::string& expression)
        {
            // Wrapping the text in tostring also makes nil, booleans and numbers comparable: "1 +
            // 1" yields "2". Failures come back as text starting with "error: ".
            const std::string code = "return tostring(" + expression + ")";
            if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0)
            {
                std::string error = std::string("error: ") + lua_tostring(L, -1);
                lua_pop(L, 1);
                return error;
            }
            // The text is copied before the pop, because Lua guarantees the pointer only while the
            // value is on the stack.
            std::string value = lua_tostring(L, -1);
            lua_pop(L, 1);
            return value;
        }

        tnScript::Context*  m_ScriptContext = 0;
        lua_State*          L = 0;
        Context*            m_Context = 0;
        Scene*              m_Scene = 0;
        // The scenes TearDown will delete, including those a test has replaced in m_Scene.
        std::vector<Scene*> m_Scenes;
        TextureSetSource    m_TextureSets;
        Recorder            m_Recorder;
    };

    // ---- Lua sources ----

    // A compiled Lua source over bytes that the record keeps.
    struct LuaSource
    {
        explicit LuaSource(const std::string& filename, const std::string& text = std::string(), const std::string& bytecode = std::string())
        : m_Filename(filename), m_Text(text), m_Bytecode(bytecode)
        {
            memset((void*)&m_Source, 0, sizeof(m_Source));
            // These pointers refer to the record's own strings, not the constructor's arguments,
            // so temporaries may be passed. The strings must not be changed afterwards, as that
            // could move their bytes.
            m_Source.m_Filename = m_Filename.c_str();
            m_Source.m_Script.m_Data = (uint8_t*)m_Text.data();
            m_Source.m_Script.m_ArrayCount = (uint32_t)m_Text.size();
            m_Source.m_Bytecode64.m_Data = (uint8_t*)m_Bytecode.data();
            m_Source.m_Bytecode64.m_ArrayCount = (uint32_t)m_Bytecode.size();
        }

        // A copy would carry pointers into the strings of the original, so copying is ruled out.
        LuaSource(const LuaSource&) = delete;
        LuaSource& operator=(const LuaSource&) = delete;

        const tnLuaTDF::LuaSource* Get() const { return &m_Source; }

        std::string         m_Filename;
        std::string         m_Text;
        std::string         m_Bytecode;
        tnLuaTDF::LuaSource m_Source;
    };

    inline std::string ReadFile(const std::string& path)
    {
        // Binary mode keeps line endings as stored. A file that can't be opened records a
        // non-fatal failure and yields an empty string, so the test goes on.
        std::ifstream in(path, std::ios::binary);
        EXPECT_TRUE(in.good()) << path;
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
}

#endif
