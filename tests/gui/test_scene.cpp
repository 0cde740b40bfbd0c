// The GUI context and its scenes: parameter defaults, the scene's Lua side,
// named resources and how nodes follow them, window sizes and text metrics.
#include "gui/gui_test_util.h"

#include "gui/gui_script.h"

using namespace tnGuiTest;

namespace
{
    // The helpers go through the registry reference a scene or script holds, so the tests meet the
    // same Lua value that the runtime does.
    class GuiSceneTest : public GuiTest
    {
    protected:
        // Calls the metamethod of the value under the registry reference with
        // the extra string argument (if any) and answers tostring of the result.
        std::string CallMetamethod(int ref, const char* name, const char* argument = 0)
        {
            // The stack goes from value, metatable, function to function, value: the metatable is
            // removed once the field has been read, and the insert moves the function below its
            // first argument, as lua_pcall expects.
            lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
            EXPECT_TRUE(lua_getmetatable(L, -1));
            lua_getfield(L, -1, name);
            lua_remove(L, -2);
            lua_insert(L, -2);
            int nargs = 1;
            if (argument)
            {
                lua_pushstring(L, argument);
                nargs = 2;
            }
            // A failed call leaves just the message in place of function and arguments. It is
            // copied into a std::string before the pop, because Lua may free the text once it is
            // off the stack.
            if (lua_pcall(L, nargs, 1, 0) != 0)
            {
                std::string error = lua_tostring(L, -1);
                lua_pop(L, 1);
                return "error: " + error;
            }
            // The result can be a boolean, a number or userdata, and lua_tostring answers null for
            // booleans and userdata. Lua's own tostring gives text for each of them, such as
            // "true".
            lua_getglobal(L, "tostring");
            lua_insert(L, -2);
            lua_call(L, 1, 1);
            std::string text = lua_tostring(L, -1);
            lua_pop(L, 1);
            return text;
        }

        // tostring of a Lua expression over the hash of a text.
        std::string HashText(const char* text)
        {
            // The text is pasted between single quotes, so it must not hold a quote or a
            // backslash.
            return Eval(std::string("hash('") + text + "')");
        }
    };

    // One entry for each resize callback, in call order. It is global because the callback is a
    // plain function, so a test has to clear it before it counts.
    std::vector<std::pair<const Scene*, uint32_t>> g_Resizes;

    void OnResize(const Scene* scene, uint32_t width, uint32_t height)
    {
        // Width and height are packed into one number: 1280 by 720 becomes 12800720. The two stay
        // distinct as long as the height is below 10000.
        g_Resizes.push_back({ scene, width * 10000 + height });
    }

    // The current gui scene of each instance hook run, in order.
    std::vector<Scene*> g_HookScenes;

    // The hook is given only the world, so the scene is found by going from world to context to
    // Lua state and asking that state for its current instance.
    void RecordHookScene(tnScript::ScriptWorld* world)
    {
        g_HookScenes.push_back(GetSceneFromLua(tnScript::GetContextLuaState(tnScript::GetScriptWorldContext(world))));
    }
}

TEST_F(GuiSceneTest, ParameterRecordsStartFromTheirDefaults)
{
    NewContextParams context_params;
    // Filling the record with 0xff first means that a field the default function forgot to set
    // would show up as a wrong value instead of passing by chance as zero.
    memset((void*)&context_params, 0xff, sizeof(context_params));
    SetDefaultNewContextParams(&context_params);
    EXPECT_EQ(nullptr, context_params.m_ScriptContext);
    EXPECT_EQ(nullptr, context_params.m_GetTextMetricsCallback);
    EXPECT_EQ(nullptr, context_params.m_HidContext);
    EXPECT_EQ(640u, context_params.m_PhysicalWidth);
    EXPECT_EQ(960u, context_params.m_PhysicalHeight);
    EXPECT_EQ(0u, context_params.m_DefaultProjectWidth);
    EXPECT_EQ(360u, context_params.m_Dpi);
    // The constructor has to give the same defaults as the function, since other tests change
    // single fields of a freshly constructed record.
    EXPECT_EQ(640u, NewContextParams().m_PhysicalWidth);

    NewSceneParams scene_params;
    memset((void*)&scene_params, 0xff, sizeof(scene_params));
    SetDefaultNewSceneParams(&scene_params);
    // Both arrays are compared by position, so a new limit has to be added at the same place in
    // each and the loop bound raised with it. The index is printed on failure.
    const uint32_t counts[] = { scene_params.m_MaxNodes, scene_params.m_MaxAnimations, scene_params.m_MaxTextures,
                                scene_params.m_MaxFonts, scene_params.m_MaxSpineScenes, scene_params.m_MaxParticlefx,
                                scene_params.m_MaxLiveParticlefx, scene_params.m_MaxLayers };
    const uint32_t expected[] = { 512, 128, 32, 4, 8, 128, 0, 16 };
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(expected[i], counts[i]) << i;
    EXPECT_EQ(nullptr, scene_params.m_UserData);
    EXPECT_EQ(nullptr, scene_params.m_ScriptWorld);
    EXPECT_EQ(0u, scene_params.m_AdjustReference);
}

TEST_F(GuiSceneTest, TheContextKeepsItsStateAndSizes)
{
    EXPECT_EQ(L, GetLuaState(m_Context));
    // The metatables of the two script types are looked up in the registry by type name. Both stay
    // on the stack for the check and are popped together.
    lua_getfield(L, LUA_REGISTRYINDEX, "GuiScript");
    lua_getfield(L, LUA_REGISTRYINDEX, "GuiScriptInstance");
    EXPECT_TRUE(lua_istable(L, -1) && lua_istable(L, -2));
    lua_pop(L, 2);

    // The default resolution is set before the scene is made, because the new scene takes its own
    // resolution from it. The physical size is separate and still reads 640 by 960.
    SetDefaultResolution(m_Context, 320, 480);
    uint32_t width, height;
    GetDefaultResolution(m_Context, &width, &height);
    EXPECT_EQ(320u, width);
    EXPECT_EQ(480u, height);
    Scene* scene = NewTestScene();
    GetSceneResolution(scene, &width, &height);
    EXPECT_EQ(320u, width);
    EXPECT_EQ(480u, height);
    GetPhysicalResolution(scene, &width, &height);
    EXPECT_EQ(640u, width);
    EXPECT_EQ(960u, height);
    EXPECT_EQ(360u, GetDisplayDpi(scene));

    int profiles = 0;
    // The profiles are an opaque pointer to the gui, so the address of a local int is enough to
    // show that the scene hands back what the context was given.
    SetDisplayProfiles(m_Context, &profiles);
    EXPECT_EQ(&profiles, GetDisplayProfiles(scene));
}

TEST_F(GuiSceneTest, SceneSettings)
{
    int user_data = 0;
    SetSceneUserData(m_Scene, &user_data);
    EXPECT_EQ(&user_data, GetSceneUserData(m_Scene));
    SetSceneAdjustReference(m_Scene, ADJUST_REFERENCE_NONE);
    EXPECT_EQ(ADJUST_REFERENCE_NONE, GetSceneAdjustReference(m_Scene));
    EXPECT_EQ(0, GetRenderOrder(m_Scene));
    EXPECT_EQ(nullptr, GetSceneScript(m_Scene));
    EXPECT_EQ(nullptr, GetRigContext(m_Scene));

    // The flag is cleared first, so that finding it set afterwards can only come from
    // SetSceneResolution.
    m_Scene->m_ResChanged = 0;
    SetSceneResolution(m_Scene, 100, 200);
    EXPECT_TRUE(m_Scene->m_ResChanged);
    uint32_t width, height;
    GetSceneResolution(m_Scene, &width, &height);
    EXPECT_EQ(100u, width);
    EXPECT_EQ(200u, height);

    // The context table is handed out as a registry reference, not as a stack value; it has to be
    // pushed to be looked at and popped again.
    lua_rawgeti(L, LUA_REGISTRYINDEX, GetContextTableRef(m_Scene));
    EXPECT_TRUE(lua_istable(L, -1));
    lua_pop(L, 1);
}

TEST_F(GuiSceneTest, DeletingASceneReleasesItsReferences)
{
    // The count is taken relative to what the fixture already holds. A scene adds three
    // references, and a leak of one of them would leave the final count above this value.
    const uint32_t before = tnScript::GetLuaRefCount();
    Scene* scene = NewTestScene();
    EXPECT_EQ(before + 3, tnScript::GetLuaRefCount());
    // Forget comes before DeleteScene wherever a test here deletes a scene itself.
    Forget(scene);
    DeleteScene(scene);
    EXPECT_EQ(before, tnScript::GetLuaRefCount());
    // The scene that is left is the fixture's own m_Scene.
    EXPECT_EQ(1u, m_Context->m_Scenes.Size());
}

TEST_F(GuiSceneTest, InstanceHooksRunWithTheSceneCurrent)
{
    // The context keeps the record until it is shut down.
    static tnScript::ContextHooks hooks;
    // Clearing the record leaves the hooks that this test does not set as null.
    memset(&hooks, 0, sizeof(hooks));
    hooks.m_OnInitInstance = RecordHookScene;
    hooks.m_OnFinalInstance = RecordHookScene;
    tnScript::AddContextHooks(m_ScriptContext, &hooks);
    tnScript::ScriptWorld* world = tnScript::CreateScriptWorld(m_ScriptContext);

    g_HookScenes.clear();
    NewSceneParams params;
    // The scene has to be given the world explicitly, as the default is null and the hooks are run
    // for a script world.
    params.m_ScriptWorld = world;
    Scene* scene = NewTestScene(params);
    // The scene is current only while the hook runs. After NewTestScene returns, the Lua state has
    // no current gui scene again.
    EXPECT_EQ(nullptr, GetSceneFromLua(L));
    Forget(scene);
    DeleteScene(scene);
    // One entry comes from creation and one from deletion, both naming the same scene. The scene
    // is gone by now, so its pointer is only compared and must not be followed.
    EXPECT_EQ(std::vector<Scene*>({ scene, scene }), g_HookScenes);
    EXPECT_EQ(nullptr, GetSceneFromLua(L));
    // The world is destroyed last, after the scene that was created with it.
    tnScript::DestroyScriptWorld(world);
}

TEST_F(GuiSceneTest, TheScriptTypesAnswerTheRuntime)
{
    Script* script = NewScript(m_Context);
    const int scene_ref = m_Scene->m_InstanceReference;
    const int script_ref = script->m_InstanceReference;

    char address[64];
    // How %p prints a pointer depends on the platform, so the expected text is made with the same
    // format at run time.
    snprintf(address, sizeof(address), "GuiScript: %p", (void*)m_Scene);
    EXPECT_EQ(address, CallMetamethod(scene_ref, "__tostring"));
    EXPECT_EQ("true", CallMetamethod(scene_ref, "__is_valid"));
    // The metamethod answers the reference as a plain number, which tostring turns into the same
    // digits as std::to_string.
    EXPECT_EQ(std::to_string(GetContextTableRef(m_Scene)), CallMetamethod(scene_ref, "__get_instance_context_table_ref"));
    // The path goes through the scene's resolver, which puts "/resolved" in front without a
    // separator: "a/b" becomes "/resolveda/b".
    EXPECT_EQ(HashText("/resolveda/b"), CallMetamethod(scene_ref, "__resolve_path", "a/b"));
    // The expected URL is built in Lua so that both sides are compared as the text tostring makes
    // of a URL.
    ASSERT_EQ("", RunLua("owner = msg.url('main:/menu#gui')"));
    EXPECT_EQ(Eval("owner"), CallMetamethod(scene_ref, "__get_url"));

    EXPECT_EQ("true", CallMetamethod(script_ref, "__is_valid"));
    // A script belongs to no scene, so its path is hashed as it stands and its URL has no socket,
    // path or fragment.
    EXPECT_EQ(HashText("a/b"), CallMetamethod(script_ref, "__resolve_path", "a/b"));
    EXPECT_EQ(Eval("msg.url(nil, nil, nil)"), CallMetamethod(script_ref, "__get_url"));

    // A value of another type has no context table.
    lua_rawgeti(L, LUA_REGISTRYINDEX, scene_ref);
    // The metamethod is taken from the scene's metatable but called with a plain table. The value,
    // the metatable and the result remain on the stack, hence the pop of three.
    lua_getmetatable(L, -1);
    lua_getfield(L, -1, "__get_instance_context_table_ref");
    lua_newtable(L);
    lua_call(L, 1, 1);
    EXPECT_EQ(LUA_NOREF, lua_tointeger(L, -1));
    lua_pop(L, 3);

    DeleteScript(script);
}

TEST_F(GuiSceneTest, SelfReadsAndWritesItsDataTable)
{
    // The instance and the table behind it become two globals, so that the Lua lines below can
    // write through one and read through the other.
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_Scene->m_InstanceReference);
    lua_setglobal(L, "scene");
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_Scene->m_DataReference);
    lua_setglobal(L, "data");
    // The data table's own metatable is honoured: reads and writes are not raw.
    EXPECT_EQ("", RunLua("setmetatable(data, { __index = function(t, k) return 'default ' .. k end })"));
    // The write through the scene lands in data.x. The read of the missing y reaches the data
    // table's __index function, which answers "default y".
    EXPECT_EQ("", RunLua("scene.x = 5"));
    EXPECT_EQ("5", Eval("data.x"));
    EXPECT_EQ("default y", Eval("scene.y"));
    // Clearing both globals keeps them from holding on to the scene's values.
    EXPECT_EQ("", RunLua("scene = nil data = nil"));
}

// The limit of 16 layers counts the unnamed layer, which takes index 0. Each added layer gets the
// next index, so "layer15" has 15 and the table is then full.
TEST_F(GuiSceneTest, ANewSceneHoldsTheEmptyLayerAndFifteenMore)
{
    EXPECT_EQ(1u, m_Scene->m_Layers.Size());
    ASSERT_NE(nullptr, m_Scene->m_Layers.Get(tnHashString64("")));
    EXPECT_EQ(0, *m_Scene->m_Layers.Get(tnHashString64("")));
    for (int i = 1; i < 16; ++i)
        EXPECT_EQ(RESULT_OK, AddLayer(m_Scene, ("layer" + std::to_string(i)).c_str())) << i;
    EXPECT_EQ(15, *m_Scene->m_Layers.Get(tnHashString64("layer15")));

    // The refused layer has to be reported once in the log and must leave no entry behind.
    LogCapture log;
    EXPECT_EQ(RESULT_OUT_OF_RESOURCES, AddLayer(m_Scene, "layer16"));
    EXPECT_EQ(1u, log.Count("ERROR:GUI: Max number of layers exhausted (max 16 total)"));
    EXPECT_EQ(nullptr, m_Scene->m_Layers.Get(tnHashString64("layer16")));
}

TEST_F(GuiSceneTest, NodesFollowTheResourcesTheyName)
{
    // One row describes a kind of resource: the node field that holds its name hash, how to add
    // and remove it, and how to read the pointer the node resolved to. The same steps then run for
    // all four kinds.
    struct Kind
    {
        const char* m_Name;
        tnHash64 InternalNode::*m_Field;
        std::function<Result(Scene*, const char*, void*)> m_Add;
        std::function<void(Scene*, const char*)> m_Remove;
        std::function<void*(const InternalNode*)> m_Resolved;
    };
    const Kind kinds[] =
    {
        { "font", &InternalNode::m_FontHash, [](Scene* s, const char* n, void* p) { return AddFont(s, n, p); }, RemoveFont,
          [](const InternalNode* n) { return n->m_Font; } },
        { "texture", &InternalNode::m_TextureHash,
          [](Scene* s, const char* n, void* p) { return AddTexture(s, n, p, NODE_TEXTURE_TYPE_TEXTURE, 4, 4); }, RemoveTexture,
          [](const InternalNode* n) { return n->m_Texture; } },
        { "spine scene", &InternalNode::m_SpineSceneHash, [](Scene* s, const char* n, void* p) { return AddSpineScene(s, n, p); },
          RemoveSpineScene, [](const InternalNode* n) { return n->m_SpineScene; } },
        { "particle effect", &InternalNode::m_ParticlefxHash,
          [](Scene* s, const char* n, void* p) { return AddParticlefx(s, n, (tnParticle::Prototype*)p); }, RemoveParticlefx,
          [](const InternalNode* n) { return (void*)n->m_ParticlefxPrototype; } },
    };
    // Two different addresses let the second add be told apart from a stale pointer left by the
    // first. They are only compared, never used as real resources.
    int first = 1, second = 2;
    for (const Kind& kind : kinds)
    {
        SCOPED_TRACE(kind.m_Name);
        const HNode named = Box();
        const HNode other = Box();
        // The name is written straight into the node while no such resource exists. Adding the
        // resource later therefore has to search the nodes and fill in the pointer by hash.
        Node(named)->*kind.m_Field = tnHashString64("later");
        EXPECT_EQ(RESULT_OK, kind.m_Add(m_Scene, "later", &first));
        EXPECT_EQ(&first, kind.m_Resolved(Node(named)));
        EXPECT_EQ(nullptr, kind.m_Resolved(Node(other)));

        // Removal clears the pointer but keeps the name hash, which is what lets the node find the
        // resource when it is added again below.
        kind.m_Remove(m_Scene, "later");
        EXPECT_EQ(nullptr, kind.m_Resolved(Node(named)));
        EXPECT_EQ(tnHashString64("later"), Node(named)->*kind.m_Field);
        // Removing a name that is not there has to leave the scene usable, which the next add
        // confirms.
        kind.m_Remove(m_Scene, "never added");

        EXPECT_EQ(RESULT_OK, kind.m_Add(m_Scene, "later", &second));
        EXPECT_EQ(&second, kind.m_Resolved(Node(named)));
    }

    // Layers resolve in the same way, but to an index: the unnamed layer is 0, "middle" 1 and
    // "top" 2.
    const HNode layered = Box();
    Node(layered)->m_LayerHash = tnHashString64("top");
    EXPECT_EQ(RESULT_OK, AddLayer(m_Scene, "middle"));
    EXPECT_EQ(RESULT_OK, AddLayer(m_Scene, "top"));
    EXPECT_EQ(2, Node(layered)->m_LayerIndex);
}

TEST_F(GuiSceneTest, ClearingFontsAndTexturesKeepsTheNames)
{
    int font = 0, texture = 0;
    ASSERT_EQ(RESULT_OK, AddFont(m_Scene, "f", &font));
    ASSERT_EQ(RESULT_OK, AddTexture(m_Scene, "t", &texture, NODE_TEXTURE_TYPE_TEXTURE, 8, 8));
    const HNode node = Box();
    ASSERT_EQ(RESULT_OK, SetNodeFont(m_Scene, node, "f"));
    ASSERT_EQ(RESULT_OK, SetNodeTexture(m_Scene, node, "t"));
    // Clearing empties the tables and the nodes' pointers, and the texture type falls back to
    // none. The ids stay, so nodes still know which names they were given.
    ClearFonts(m_Scene);
    ClearTextures(m_Scene);
    NodeTextureType type;
    EXPECT_EQ(nullptr, GetNodeFont(m_Scene, node));
    EXPECT_EQ(nullptr, GetNodeTexture(m_Scene, node, &type));
    EXPECT_EQ(NODE_TEXTURE_TYPE_NONE, type);
    EXPECT_EQ(tnHashString64("f"), GetNodeFontId(m_Scene, node));
    EXPECT_EQ(tnHashString64("t"), GetNodeTextureId(m_Scene, node));
    EXPECT_EQ(0u, m_Scene->m_Fonts.Size());
    EXPECT_EQ(0u, m_Scene->m_Textures.Size());
}

TEST_F(GuiSceneTest, RemovingATextureSetCancelsItsFlipbook)
{
    // The coordinates are all zero, as only the life of the animation is checked, not where its
    // frames lie.
    const float uvs[8 * 4] = {};
    int texture_set = 0;
    // The address of texture_set ties the two calls together: the animation is registered under
    // it, and AddTexture passes the same address to the scene.
    m_TextureSets.Add(&texture_set, "walk", MakeAnimDesc(0, 4, PLAYBACK_LOOP_FORWARD, 4, uvs, 64, 64));
    ASSERT_EQ(RESULT_OK, AddTexture(m_Scene, "atlas", &texture_set, NODE_TEXTURE_TYPE_TEXTURE_SET, 64, 64));
    const HNode node = Box();
    ASSERT_EQ(RESULT_OK, SetNodeTexture(m_Scene, node, "atlas"));
    // The callback turns its finished flag into a word in the recorder, so a cancelled animation
    // can be told from one that ran to its end.
    ASSERT_EQ(RESULT_OK, PlayNodeFlipbookAnim(m_Scene, node, "walk", 0.0f, 1.0f,
                                              [](Scene*, HNode, bool finished, void*, void*) { Recorder::Add(finished ? "finished" : "stopped"); },
                                              0, 0));
    RemoveTexture(m_Scene, "atlas");
    EXPECT_EQ(0u, GetNodeFlipbookAnimId(m_Scene, node));
    NodeTextureType type;
    EXPECT_EQ(nullptr, GetNodeTexture(m_Scene, node, &type));
    EXPECT_EQ(NODE_TEXTURE_TYPE_NONE, type);
    EXPECT_EQ(tnHashString64("atlas"), GetNodeTextureId(m_Scene, node));
    // After the update the recorder must hold exactly one "stopped": the callback is neither lost
    // with the texture nor repeated by a later update.
    UpdateScene(m_Scene, 0.1f);
    EXPECT_EQ(std::vector<std::string>({ "stopped" }), m_Recorder.m_Events);
}

TEST_F(GuiSceneTest, FullTablesRefuseAndTheFirstFontIsTheDefault)
{
    int fonts[5];
    // Four fonts fill the default table and the fifth is refused. The default font stays the first
    // one added, not the latest.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(RESULT_OK, AddFont(m_Scene, ("font" + std::to_string(i)).c_str(), &fonts[i]));
    EXPECT_EQ(RESULT_OUT_OF_RESOURCES, AddFont(m_Scene, "font4", &fonts[4]));
    EXPECT_EQ(&fonts[0], m_Scene->m_DefaultFont);

    // A limit of one accepts one texture and refuses the next, while a limit of zero refuses the
    // very first add.
    NewSceneParams params;
    params.m_MaxTextures = 1;
    params.m_MaxSpineScenes = 0;
    params.m_MaxParticlefx = 0;
    Scene* small = NewTestScene(params);
    EXPECT_EQ(RESULT_OK, AddTexture(small, "a", &fonts[0], NODE_TEXTURE_TYPE_TEXTURE, 1, 1));
    EXPECT_EQ(RESULT_OUT_OF_RESOURCES, AddTexture(small, "b", &fonts[0], NODE_TEXTURE_TYPE_TEXTURE, 1, 1));
    EXPECT_EQ(RESULT_OUT_OF_RESOURCES, AddSpineScene(small, "s", &fonts[0]));
    EXPECT_EQ(RESULT_OUT_OF_RESOURCES, AddParticlefx(small, "p", 0));
}

TEST_F(GuiSceneTest, AResizeReachesEveryScene)
{
    NewSceneParams params;
    params.m_OnWindowResizeCallback = OnResize;
    Scene* first = NewTestScene(params);
    Scene* second = NewTestScene(params);
    Scene* third = NewTestScene(params);
    // Deleting the oldest of the three makes the context close a gap in its list of scenes before
    // the resize goes through that list.
    Forget(first);
    DeleteScene(first);

    g_Resizes.clear();
    second->m_ResChanged = 0;
    third->m_ResChanged = 0;
    SetPhysicalResolution(m_Context, 1280, 720);
    ASSERT_EQ(2u, g_Resizes.size());
    // The order fits a list whose last entry moves into the gap: m_Scene, first, second, third
    // becomes m_Scene, third, second. The fixture's m_Scene records nothing.
    EXPECT_EQ(third, g_Resizes[0].first);
    EXPECT_EQ(second, g_Resizes[1].first);
    EXPECT_EQ(1280u * 10000 + 720, g_Resizes[0].second);
    EXPECT_TRUE(second->m_ResChanged && third->m_ResChanged && m_Scene->m_ResChanged);
    uint32_t width, height;
    GetPhysicalResolution(second, &width, &height);
    EXPECT_EQ(1280u, width);
    EXPECT_EQ(720u, height);
}

TEST_F(GuiSceneTest, TextMetricsComeFromTheNamedFont)
{
    int font = 0;
    ASSERT_EQ(RESULT_OK, AddFont(m_Scene, "body", &font));
    TextMetrics metrics;
    // The five letters of "hello" measure 50 wide, and the height of 10 is the ascent of 8 plus
    // the descent of 2.
    EXPECT_EQ(RESULT_OK, GetTextMetrics(m_Scene, "body", "hello", 100.0f, false, 1.0f, 0.0f, &metrics));
    EXPECT_EQ(50.0f, metrics.m_Width);
    EXPECT_EQ(10.0f, metrics.m_Height);
    EXPECT_EQ(8.0f, metrics.m_MaxAscent);
    EXPECT_EQ(2.0f, metrics.m_MaxDescent);

    // The record still holds the numbers of the first call, so the zeros show that a missing font
    // clears the metrics as well as returning an error.
    EXPECT_EQ(RESULT_RESOURCE_NOT_FOUND, GetTextMetricsHash(m_Scene, tnHashString64("title"), "hello", 100.0f, false, 1.0f, 0.0f, &metrics));
    EXPECT_EQ(0.0f, metrics.m_Width);
    EXPECT_EQ(0.0f, metrics.m_MaxAscent);
}
