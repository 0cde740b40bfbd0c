// Engine initialisation: the project settings and switches, then every
// subsystem in its fixed order, the type registrations, the bootstrap
// resources and the main collection.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tnsdk/extension.h>

#include "engine/crash/crash.h"
#include "engine/engine_builtins.h"
#include "engine/engine_crash.h"
#include "engine/engine_private.h"
#include "engine/engine_version.h"
#include "gameobject/gameobject_script.h"
#include "gamesys/components/comp_gui.h"
#include "gamesys/gamesys_script.h"
#include "gamesys/resources/res_render_prototype.h"
#include "graphics/glfw/windowing.h"
#include "gui/gui.h"
#include "hid/hid.h"
#include "input/input.h"
#include "input/input_tdf.h"
#include "liveupdate/liveupdate.h"
#include "physics/physics.h"
#include "render/render.h"
#include "render/render_script.h"
#include "render_debug_shaders.h"
#include "resource/resource.h"
#include "script/script.h"
#include "sound/sound.h"
#include "tlib/buffer.h"
#include "tlib/configfile.h"
#include "tlib/core/dstrings.h"
#include "tlib/core/path.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"
#include "tlib/math/float_int.h"
#include "tlib/sys.h"
#include "tlib/tlib.h"

namespace tnEngine
{
    // Brings an engine from its command line to a loaded main collection. Init finds and loads the
    // project file, checks its settings, creates the HID context and starts the native extensions;
    // InitSubsystems then builds everything from the graphics context on. The Engine record is the
    // shared state: each step stores its result there and later steps read it, so the order of
    // calls is a chain of dependencies and not a matter of taste. A step that cannot go on returns
    // false, as a rule after giving Fail the reason, and what earlier steps made stays in the
    // record.
    static const char LOG_DOMAIN[] = "ENGINE";
    static const char SYSTEM_SOCKET[] = "@system";
    static const char PLATFORM[] = "x86_64-linux";
    static const uint32_t MAX_PATH = 1024;
    static const float MIN_PHYSICS_SCALE = 0.01f;
    static const float MAX_PHYSICS_SCALE = 1.0f;

    // The last argument, when there are at least two and it does not begin
    // with "-"; else the first of the default places that exists.
    static bool FindProjectPath(int32_t argc, char** argv, char* path, uint32_t path_size)
    {
        // The path is taken without a look at whether it exists, so a mistyped name fails later in
        // the config load instead of falling back to the default places. Only the last argument
        // counts: "engine my.projectc --verbose" ends in a switch, so my.projectc is passed over
        // and the search below runs.
        if (argc >= 2 && argv[argc - 1][0] != '-')
        {
            tnStrCopy(path, argv[argc - 1], path_size);
            return true;
        }
        // Both are relative to the working folder and are tried in this order, before the
        // executable's own folder.
        static const char* const PLACES[] = {"game.projectc", "build/default/game.projectc"};
        for (const char* place : PLACES)
        {
            if (tnSys::Exists(place))
            {
                tnStrCopy(path, place, path_size);
                return true;
            }
        }
        char folder[MAX_PATH];
        if (tnSys::GetExecutableFolder(argc, argv, folder, sizeof(folder)) == tnSys::RESULT_OK)
        {
            // The candidate is written to path before it is tested, so path may hold a name that
            // does not exist when the function returns false; callers may use it only after true.
            tnPath::Concat(folder, "game.projectc", path, path_size);
            if (tnSys::Exists(path))
                return true;
        }
        return false;
    }

    // The project folder, or "tmanif:" and the manifest beside the project
    // when there is one. A project without a folder reads the working folder.
    static void DefaultResourceLocation(const char* project_path, char* location, uint32_t location_size)
    {
        char folder[MAX_PATH];
        // For "build/default/game.projectc" the folder is "build/default"; the location becomes
        // "tmanif:build/default/game.tmanifest" if that file exists and plain "build/default" if
        // not.
        tnPath::Dirname(project_path, folder, sizeof(folder));
        char manifest[MAX_PATH];
        if (folder[0])
            tnFormatString(manifest, sizeof(manifest), "%s/game.tmanifest", folder);
        else
            tnStrCopy(manifest, "game.tmanifest", sizeof(manifest));
        if (tnSys::Exists(manifest))
            tnFormatString(location, location_size, "tmanif:%s", manifest);
        else
            tnStrCopy(location, folder[0] ? folder : ".", location_size);
    }

    // Compares just the length of the prefix. A text shorter than the prefix differs at its
    // terminator, so the comparison does not run past its end.
    static bool StartsWith(const char* text, const char* prefix)
    {
        return strncmp(text, prefix, strlen(prefix)) == 0;
    }

    // Changes only the fields whose switches appear, so the caller must fill in the defaults
    // first. Arguments are read from left to right, and for a repeated switch the last valid value
    // stands. Arguments it does not know are passed over in silence, since the project path and
    // other options share the same list.
    void ReadSwitches(int32_t argc, char** argv, Switches* switches)
    {
        static const char VERIFY[] = "--verify-graphics-calls=";
        for (int32_t i = 1; i < argc; ++i)
        {
            const char* arg = argv[i];
            if (StartsWith(arg, VERIFY))
            {
                // sizeof counts the terminator, so one less lands on the first character after the
                // "=".
                const char* value = arg + sizeof(VERIFY) - 1;
                if (strncmp(value, "true", 4) == 0)
                    switches->m_VerifyGraphicsCalls = true;
                else if (strncmp(value, "false", 5) == 0)
                    switches->m_VerifyGraphicsCalls = false;
                else
                    tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Invalid value used for %s%s.", VERIFY, value);
            }
            else if (StartsWith(arg, "--renderdoc"))
            {
                switches->m_RenderDoc = true;
            }
            else if (StartsWith(arg, "--use-validation-layers"))
            {
                switches->m_ValidationLayers = true;
            }
            else if (StartsWith(arg, "--verbose") || StartsWith(arg, "-v"))
            {
                // Takes effect at once and for the whole log, not through the Switches record. As
                // this is a prefix match, any argument that begins with "-v" has the same effect.
                tnLog::SetThreshold(tnLog::LOG_SEVERITY_DEBUG);
            }
        }
    }

    // Turns the display settings into an update rate and a swap interval, without touching the
    // window. With vsync, a 60 Hz display and a wanted 30, the interval is 60 / 30 = 2 and the
    // rate 60 / 2 = 30. With 144 Hz and a wanted 60, the integer interval is 2 and the rate 72, so
    // the result can differ from the setting.
    FramePacing ComputeFramePacing(bool vsync, uint32_t refresh_rate, uint32_t frequency)
    {
        FramePacing pacing;
        // Variable dt skips the last block, so its software vsync, swap interval and set flag keep
        // the zeros written here.
        memset(&pacing, 0, sizeof(pacing));
        int32_t swap_interval = 0;
        if (vsync)
        {
            pacing.m_VariableDt = false;
            pacing.m_UseVsync = 1;
            uint32_t refresh = refresh_rate;
            // A refresh rate of 0 means it is not known: 60 is assumed, one update to a refresh,
            // and the wanted frequency is not consulted.
            if (refresh == 0)
            {
                refresh = 60;
                swap_interval = 1;
            }
            else
            {
                // Frequency 0 is tested first because it would be a divisor. A wanted rate above
                // the refresh rate divides to 0, for example 60 / 120, and is raised to 1, so the
                // game then runs at the refresh rate.
                swap_interval = frequency == 0 ? 1 : (int32_t)(refresh / frequency > 1 ? refresh / frequency : 1);
            }
            pacing.m_UpdateFrequency = refresh;
        }
        else
        {
            // Without vsync, frequency 0 asks for a time step that follows the real frame time;
            // any other value asks for a fixed step at that rate.
            pacing.m_VariableDt = frequency == 0;
            pacing.m_UseVsync = 0;
            swap_interval = 0;
            pacing.m_UpdateFrequency = frequency;
        }
        // Keeps the rate usable as a divisor. It matters when vsync is off and the frequency is 0,
        // which gives a rate of 1 alongside variable dt.
        if (pacing.m_UpdateFrequency < 1)
            pacing.m_UpdateFrequency = 1;
        if (!pacing.m_VariableDt)
        {
            if (swap_interval < 0)
                swap_interval = 0;
            // Software vsync takes over when the swap does not wait: vsync off gives interval 0,
            // so the engine has to hold the fixed rate itself.
            pacing.m_SoftwareVsync = pacing.m_UseVsync == 0 || swap_interval == 0;
            if (pacing.m_UseVsync == 1 && swap_interval > 0)
                pacing.m_UpdateFrequency /= (uint32_t)swap_interval;
            pacing.m_SwapInterval = (uint32_t)swap_interval;
            pacing.m_SetSwapInterval = true;
        }
        return pacing;
    }

    // Reads a setting used as a size or count. Negative values become 0, because a plain cast
    // would turn -1 into 4294967295 and ask for that much storage.
    static uint32_t GetCount(tnConfigFile::Config* config, const char* key, int32_t default_value)
    {
        int32_t value = tnConfigFile::GetInt(config, key, default_value);
        return value > 0 ? (uint32_t)value : 0;
    }

    // Counts that size storage made at start-up or with every collection, and
    // the largest each may take (listed in the README): beyond it a game would
    // ask for gigabytes before its first frame.
    struct SettingCeiling
    {
        // The full "section.key" name, as the config readers take it.
        const char* m_Key;
        uint32_t    m_Ceiling;
    };
    // A value equal to its ceiling passes: sprite.max_count may be 65536 (1 << 16) but not 65537.
    // Settings not in this table have no ceiling here, so a new setting that sizes storage at
    // start-up needs its own row.
    static const SettingCeiling SETTING_CEILINGS[] = {
        {"resource.max_resources", 1u << 20},
        {"graphics.max_draw_calls", 1u << 16},
        {"graphics.max_characters", 1u << 17},
        {"graphics.max_debug_vertices", 1u << 20},
        {"physics.world_count", 1u << 12},
        {"sprite.max_count", 1u << 16},
        {"label.max_count", 1u << 16},
        {"mesh.max_count", 1u << 16},
        {"tilemap.max_count", 1u << 16},
        {"tilemap.max_tile_count", 1u << 20},
        {"factory.max_count", 1u << 16},
        {"collectionfactory.max_count", 1u << 16},
        {"collection_proxy.max_count", 1u << 16},
        {"model.max_count", 1u << 16},
        {"spine.max_count", 1u << 16},
        {"rig.max_instance_count", 1u << 16},
    };

    // False, with the setting, its value as written and the ceiling, for the
    // first setting above its ceiling. Texts that are not numbers are left to
    // the readers, which warn and take the default.
    static bool CheckSettingCeilings(tnConfigFile::Config* config)
    {
        for (const SettingCeiling& setting : SETTING_CEILINGS)
        {
            // The null default tells an absent setting from a written one; absent settings take
            // the defaults given where they are read, and those are not checked here.
            const char* text = tnConfigFile::GetString(config, setting.m_Key, 0);
            if (!text)
                continue;
            char* end = 0;
            // Parsed wider than the 32-bit readers, so 5000000000 is seen as too large and not as
            // a wrapped small number. Values beyond long long are held at its maximum by strtoll
            // and so still exceed every ceiling.
            const long long value = strtoll(text, &end, 10);
            // Passes over text with no digits or with anything after them, such as "12abc".
            // Negative numbers pass too, and GetCount later reads them as 0.
            if (end == text || *end != 0 || value <= (long long)setting.m_Ceiling)
                continue;
            tnLog::Write(tnLog::LOG_SEVERITY_FATAL, LOG_DOMAIN, "The setting %s is %s, above its ceiling of %u.", setting.m_Key, text,
                         setting.m_Ceiling);
            return Fail("the setting %s is %s, above its ceiling of %u", setting.m_Key, text, setting.m_Ceiling);
        }
        return true;
    }

    // Each phrase completes the message "could not load the project file <path>: ...", which is
    // why it speaks of the file as "it".
    static const char* ConfigResultText(tnConfigFile::Result result)
    {
        switch (result)
        {
        case tnConfigFile::RESULT_CANNOT_OPEN:    return "cannot open it";
        case tnConfigFile::RESULT_TOKEN_TOO_LONG: return "a token is too long";
        case tnConfigFile::RESULT_BAD_SYNTAX:     return "bad syntax";
        case tnConfigFile::RESULT_UNEXPECTED_END: return "it ends too early";
        case tnConfigFile::RESULT_BAD_LOCATION:   return "bad location";
        default:                                  return "unknown error";
        }
    }

    // Makes either one Lua context for game objects, render script and GUI together, or one for
    // each. Later code reads the three role fields without caring which was chosen. It needs the
    // config and the resource factory, which every context is created with, so it runs after
    // CreateFactory.
    static bool CreateScriptContexts(Engine* engine)
    {
        tnScript::ResetLuaRefCount();
        tnConfigFile::Config* config = engine->m_Config;
        if (tnConfigFile::GetInt(config, "script.shared_state", 0) != 0)
        {
            tnScript::Context* context = tnScript::CreateContext(config, engine->m_Factory, true);
            if (!context)
                return false;
            tnScript::InitContext(context);
            engine->m_SharedScriptContext = context;
            engine->m_GOScriptContext = context;
            engine->m_RenderScriptContext = context;
            engine->m_GuiScriptContext = context;
            // Four fields name this context but the list holds it once, so a walk over
            // m_ScriptContexts meets it a single time.
            engine->m_ScriptContexts.Push(context);
            return true;
        }
        // Pointers to the engine's own fields, so the loop fills them directly. If the second
        // creation fails, the first context is already in its field and in the list.
        // m_SharedScriptContext is not set on this path, and AppendLuaCallstack appends nothing
        // without it.
        tnScript::Context** contexts[] = {&engine->m_GOScriptContext, &engine->m_RenderScriptContext, &engine->m_GuiScriptContext};
        for (tnScript::Context** slot : contexts)
        {
            *slot = tnScript::CreateContext(config, engine->m_Factory, true);
            if (!*slot)
                return false;
            tnScript::InitContext(*slot);
            engine->m_ScriptContexts.Push(*slot);
        }
        return true;
    }

    // Physics debug primitives, already in world units, go to the render
    // context's debug renderer; the render script draws them with its debug draws.
    static void DrawPhysicsLines(tnVMath::Point3* points, uint32_t point_count, const tnVMath::Vector4& colour, void* user_data)
    {
        tnRender::RenderContext* render = (tnRender::RenderContext*)user_data;
        // Each pair of points is one line. Testing i + 1 against the count drops an unpaired last
        // point and is right for a count of 0, where count - 1 would wrap: 5 points give two
        // lines.
        for (uint32_t i = 0; i + 1 < point_count; i += 2)
            tnRender::Line3D(render, points[i], points[i + 1], colour, colour);
    }

    static void DrawPhysicsTriangles(tnVMath::Point3* points, uint32_t point_count, const tnVMath::Vector4& colour, void* user_data)
    {
        tnRender::RenderContext* render = (tnRender::RenderContext*)user_data;
        // Each three points are one triangle and leftovers are dropped: 7 points give two
        // triangles, at 0 and 3.
        for (uint32_t i = 0; i + 2 < point_count; i += 3)
            tnRender::Triangle3d(render, &points[i], colour);
    }

    // Creates the 2D or 3D physics context and wires its debug drawing to the renderer. The render
    // context must exist by now, as its pointer is handed over as callback data. The result goes
    // into m_CollisionObjectContext, which RegisterTypes passes on to the resource and component
    // types.
    static void InitPhysics(Engine* engine)
    {
        tnConfigFile::Config* config = engine->m_Config;
        tnPhysics::NewContextParams params;
        params.m_WorldCount = GetCount(config, "physics.world_count", 4);
        params.m_Gravity = tnVMath::Vector3(tnConfigFile::GetFloat(config, "physics.gravity_x", 0.0f),
                                            tnConfigFile::GetFloat(config, "physics.gravity_y", -10.0f),
                                            tnConfigFile::GetFloat(config, "physics.gravity_z", 0.0f));
        float scale = tnConfigFile::GetFloat(config, "physics.scale", 1.0f);
        // Out-of-range values go to the nearer bound with a warning: 0 becomes 0.01 and 50 becomes
        // 1. The lower bound also keeps the division for m_InvScale below away from zero, so the
        // inverse stays at about 100 or less.
        if (scale < MIN_PHYSICS_SCALE || scale > MAX_PHYSICS_SCALE)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Physics scale must be in the range %.2f - %.2f and has been clamped.",
                         MIN_PHYSICS_SCALE, MAX_PHYSICS_SCALE);
            scale = scale < MIN_PHYSICS_SCALE ? MIN_PHYSICS_SCALE : MAX_PHYSICS_SCALE;
        }
        params.m_Scale = scale;
        params.m_ContactImpulseLimit = tnConfigFile::GetFloat(config, "physics.contact_impulse_limit", 0.0f);
        params.m_RayCastLimit2D = GetCount(config, "physics.ray_cast_limit_2d", 64);
        params.m_RayCastLimit3D = GetCount(config, "physics.ray_cast_limit_3d", 128);
        params.m_TriggerOverlapCapacity = GetCount(config, "physics.trigger_overlap_capacity", 16);
        params.m_AllowDynamicTransforms = tnConfigFile::GetInt(config, "physics.allow_dynamic_transforms", 1) != 0;

        const char* type = tnConfigFile::GetString(config, "physics.type", "2D");
        tnGameSystem::CollisionObjectContext& co = engine->m_CollisionObjectContext;
        // Case is ignored, so "3d" works. Anything that is neither 3D nor 2D warns and runs as 2D.
        if (tnStrCompareNoCase(type, "3D") == 0)
        {
            co.m_Context = tnPhysics::NewContext3D(params);
            co.m_3D = true;
        }
        else
        {
            if (tnStrCompareNoCase(type, "2D") != 0)
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Unsupported physics type '%s'. Defaults to 2D", type);
            co.m_Context = tnPhysics::NewContext2D(params);
            co.m_3D = false;
        }
        // Scale and inverse are handed over as a pair and must agree: a scale of 0.02 goes with an
        // inverse of 50. They use the clamped value, the same one the context was created with.
        tnPhysics::DebugCallbacks debug;
        debug.m_DrawLines = DrawPhysicsLines;
        debug.m_DrawTriangles = DrawPhysicsTriangles;
        debug.m_UserData = engine->m_RenderContext;
        debug.m_Scale = scale;
        debug.m_InvScale = 1.0f / scale;
        // m_3D records which kind of context m_Context points to, and each cast has to follow it.
        // A null context gets no callbacks.
        if (co.m_Context && co.m_3D)
            tnPhysics::SetDebugCallbacks3D((tnPhysics::Context3D*)co.m_Context, debug);
        else if (co.m_Context)
            tnPhysics::SetDebugCallbacks2D((tnPhysics::Context2D*)co.m_Context, debug);
        co.m_MaxCollisionCount = GetCount(config, "physics.max_collisions", 64);
        co.m_MaxContactPointCount = GetCount(config, "physics.max_contacts", 128);
        co.m_Debug = tnConfigFile::GetInt(config, "physics.debug", 0) != 0;
    }

    // Fills the records that the component types work from: pointers to the shared contexts and
    // the limit for each type. It copies the pointers as they are now, so the factory, render and
    // script contexts must already be set, and it must run before RegisterTypes hands these
    // records out.
    static void InitComponentContexts(Engine* engine)
    {
        tnConfigFile::Config* config = engine->m_Config;
        tnRender::RenderContext* render = engine->m_RenderContext;
        const uint32_t rig_max = GetCount(config, "rig.max_instance_count", 128);

        engine->m_SpriteContext.m_RenderContext = render;
        engine->m_SpriteContext.m_MaxSpriteCount = GetCount(config, "sprite.max_count", 128);
        // Only the lowest bit counts: 1 turns subpixels on, while 2 reads as off. The label
        // setting below works the same way.
        engine->m_SpriteContext.m_Subpixels = tnConfigFile::GetInt(config, "sprite.subpixels", 1) & 1;

        engine->m_CollectionProxyContext.m_Factory = engine->m_Factory;
        engine->m_CollectionProxyContext.m_MaxCollectionProxyCount = GetCount(config, "collection_proxy.max_count", 8);

        engine->m_FactoryContext.m_ScriptContext = engine->m_GOScriptContext;
        engine->m_FactoryContext.m_MaxFactoryCount = GetCount(config, "factory.max_count", 128);
        engine->m_CollectionFactoryContext.m_ScriptContext = engine->m_GOScriptContext;
        engine->m_CollectionFactoryContext.m_MaxCollectionFactoryCount = GetCount(config, "collectionfactory.max_count", 128);

        const uint32_t model_max = GetCount(config, "model.max_count", 128);
        engine->m_ModelContext.m_RenderContext = render;
        engine->m_ModelContext.m_Factory = engine->m_Factory;
        // The larger of two settings wins, so raising either makes room: rig 200 with model 128
        // gives 200, and rig 128 with model 500 gives 500.
        engine->m_ModelContext.m_MaxModelCount = rig_max > model_max ? rig_max : model_max;

        engine->m_MeshContext.m_RenderContext = render;
        engine->m_MeshContext.m_Factory = engine->m_Factory;
        engine->m_MeshContext.m_MaxMeshCount = GetCount(config, "mesh.max_count", 128);

        engine->m_LabelContext.m_RenderContext = render;
        engine->m_LabelContext.m_MaxLabelCount = GetCount(config, "label.max_count", 64);
        engine->m_LabelContext.m_Subpixels = tnConfigFile::GetInt(config, "label.subpixels", 1) & 1;

        engine->m_TileGridContext.m_RenderContext = render;
        engine->m_TileGridContext.m_MaxTileGridCount = GetCount(config, "tilemap.max_count", 16);
        engine->m_TileGridContext.m_MaxTilesPerLayerCount = GetCount(config, "tilemap.max_tile_count", 2048);

        engine->m_SoundContext.m_MaxComponentCount = GetCount(config, "sound.max_component_count", 32);
    }

    // Registers resource types first and component types after them, and stops at the first
    // failure. The two context tables serve different calls: engine->m_Contexts goes to the
    // resource types, the local create_context to the component types registered last. Everything
    // they point to must have been created before.
    static bool RegisterTypes(Engine* engine)
    {
        // Lives on the stack and so is valid only until this function returns.
        tnGameObject::ComponentTypeCreateContext create_context;
        create_context.m_Config = engine->m_Config;
        create_context.m_Factory = engine->m_Factory;
        create_context.m_Register = engine->m_Register;
        create_context.m_Script = engine->m_GOScriptContext;
        create_context.m_Contexts.SetCapacity(3, 8);
        create_context.m_Contexts.Put(tnHashString64("graphics"), engine->m_GraphicsContext);
        create_context.m_Contexts.Put(tnHashString64("render"), engine->m_RenderContext);

        // Keys are hashes of resource-type extensions, the same texts that tnResource::Get is
        // given, such as "collectionc". Each value is what the type of that extension works with.
        engine->m_Contexts.Put(tnHashString64("goc"), engine->m_Register);
        engine->m_Contexts.Put(tnHashString64("collectionc"), engine->m_Register);
        engine->m_Contexts.Put(tnHashString64("scriptc"), engine->m_GOScriptContext);
        // Unlike "scriptc", which gets the game-object context alone, "luac" gets the address of
        // the whole list, which CreateScriptContexts has filled with one context or three.
        engine->m_Contexts.Put(tnHashString64("luac"), &engine->m_ScriptContexts);

        if (tnResource::RegisterAllTypes(engine->m_Factory, &engine->m_Contexts) != tnResource::RESULT_OK)
            return false;
        if (tnGameSystem::RegisterResourceTypes(engine->m_Factory, engine->m_RenderContext, &engine->m_GuiContext,
                                                engine->m_InputContext, &engine->m_CollisionObjectContext) != tnResource::RESULT_OK)
            return false;
        if (tnGameSystem::RegisterComponentTypes(engine->m_Factory, engine->m_Register, engine->m_RenderContext,
                                                 &engine->m_CollisionObjectContext, &engine->m_ParticleFXContext,
                                                 &engine->m_GuiContext, &engine->m_SpriteContext,
                                                 &engine->m_CollectionProxyContext, &engine->m_FactoryContext,
                                                 &engine->m_CollectionFactoryContext, &engine->m_ModelContext,
                                                 &engine->m_MeshContext, &engine->m_LabelContext, &engine->m_TileGridContext,
                                                 &engine->m_SoundContext) != tnGameObject::RESULT_OK)
            return false;
        return tnGameObject::RegisterComponentTypes(&create_context) == tnGameObject::RESULT_OK;
    }

    // Loads what the engine itself needs before any game content: the system font, optional
    // gamepad maps, the input binding, the render prototype and the display profiles. It needs the
    // types from RegisterTypes and the render, input and GUI contexts. On failure it gives Fail
    // the path and the reason, and resources already loaded stay in their engine fields.
    static bool LoadBootstrapResources(Engine* engine)
    {
        tnConfigFile::Config* config = engine->m_Config;
        tnResource::HFactory factory = engine->m_Factory;
        static const char SYSTEM_FONT[] = "/builtins/fonts/system_font.fontc";
        tnResource::Result r = tnResource::Get(factory, SYSTEM_FONT, "fontc", (void**)&engine->m_SystemFont);
        if (r != tnResource::RESULT_OK)
        {
            // Null records that there is no font, whatever the failed call left in the field.
            engine->m_SystemFont = 0;
            tnLog::Write(tnLog::LOG_SEVERITY_FATAL, LOG_DOMAIN, "Could not load system font map '%s'.", SYSTEM_FONT);
            return Fail("could not load %s: %s", SYSTEM_FONT, tnResource::ResultName(r));
        }
        tnRender::SetSystemFontMap(engine->m_RenderContext, engine->m_SystemFont);
        // The font comes from the archive set by GetBuiltinArchive, so the built-ins can be let go
        // only after it has loaded. A setting of 0 keeps them.
        if (tnConfigFile::GetInt(config, "tnengine.unload_builtins", 1) != 0)
            tnResource::ReleaseBuiltins(factory);

        // Gamepad maps are optional: without the setting nothing is loaded. A path that is set but
        // cannot be loaded ends start-up.
        const char* gamepads_path = tnConfigFile::GetString(config, "input.gamepads", 0);
        if (gamepads_path)
        {
            tnInputTDF::GamepadMaps* gamepads = 0;
            r = tnResource::Get(factory, gamepads_path, "gamepadsc", (void**)&gamepads);
            if (r != tnResource::RESULT_OK)
                return Fail("could not load %s: %s", gamepads_path, tnResource::ResultName(r));
            tnInput::RegisterGamepads(engine->m_InputContext, gamepads);
            // The maps serve only the registration above; the reference is given back at once and
            // no engine field keeps it.
            tnResource::Release(factory, gamepads);
        }

        struct Bootstrap
        {
            // One row for each required resource: the setting that may name it, the path used
            // without that setting, its type extension, and the engine field that receives it. A
            // new required resource needs only a new row.
            const char* m_Key;
            const char* m_Default;
            const char* m_Extension;
            void**      m_Out;
        };
        const Bootstrap resources[] = {
            {"input.game_binding", "/input/game.input_bindingc", "input_bindingc", (void**)&engine->m_GameInputBinding},
            {"bootstrap.render", "/builtins/render/default.renderc", "renderc", (void**)&engine->m_RenderPrototype},
            {"display.display_profiles", "/builtins/render/default.display_profilesc", "display_profilesc", (void**)&engine->m_DisplayProfiles},
        };
        for (const Bootstrap& resource : resources)
        {
            const char* path = tnConfigFile::GetString(config, resource.m_Key, resource.m_Default);
            // Writes straight into the engine field through m_Out. On failure the field is set
            // back to null, so a non-null field means a loaded resource.
            r = tnResource::Get(factory, path, resource.m_Extension, resource.m_Out);
            if (r != tnResource::RESULT_OK)
            {
                *resource.m_Out = 0;
                return Fail("could not load %s: %s", path, tnResource::ResultName(r));
            }
        }
        // Needs the loaded profiles, so it follows the loop.
        tnResource::GetPathHash(factory, engine->m_DisplayProfiles, &engine->m_DisplayProfilesPathHash);
        // The listener gets the engine as its user data and is added only once the fields above
        // are filled.
        tnResource::AddReloadListener(factory, OnResourceReloaded, engine);
        tnGui::SetDefaultFont(engine->m_GuiContext.m_GuiContext, engine->m_SystemFont);
        tnGui::SetDisplayProfiles(engine->m_GuiContext.m_GuiContext, engine->m_DisplayProfiles);
        return true;
    }

    // Gives component types their update priority from a comma-separated list of extensions, the
    // first getting 0. With "scriptc,nosuch,collectionc", scriptc gets 0, nosuch is logged and
    // uses up no number, and collectionc gets 1. The types must be registered already, or the
    // lookup by extension finds none of them.
    static void ApplyUpdateOrder(Engine* engine, const char* update_order)
    {
        if (update_order)
        {
            // The tokenizer works on a private copy, so the text owned by the config stays as it
            // was.
            char* copy = strdup(update_order);
            char* position = 0;
            uint16_t priority = 0;
            for (const char* token = tnStrTokenize(copy, ",", &position); token; token = tnStrTokenize(0, ",", &position))
            {
                tnResource::ResourceType* type = 0;
                if (tnResource::FindTypeByExtension(engine->m_Factory, token, &type) != tnResource::RESULT_OK)
                {
                    tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Unknown resource-type extension for update_order: %s", token);
                    continue;
                }
                tnGameObject::SetUpdateOrderPriority(engine->m_Register, type, priority++);
            }
            // Tokens are read out of the copy, so it has to live until the loop is done.
            free(copy);
        }
        // Runs without the setting too; the types are then sorted by the priorities they already
        // have.
        tnGameObject::SortComponentTypes(engine->m_Register);
    }

    // Steps 14 to 36: everything from the graphics context on, timed as the
    // profiler's "Init".
    static bool InitSubsystems(Engine* engine, const Switches& switches, const char* default_location, const char* update_order)
    {
        TN_PROFILE("Engine", "Init");
        tnConfigFile::Config* config = engine->m_Config;

        tnGraphics::ContextParams graphics_params;
        // The comparison is exact: "linear" gives the linear filters and any other text, "Linear"
        // included, gives nearest.
        graphics_params.m_DefaultTextureMinFilter =
            strcmp(tnConfigFile::GetString(config, "graphics.default_texture_min_filter", "linear"), "linear") == 0
                ? tnGraphics::TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST : tnGraphics::TEXTURE_FILTER_NEAREST_MIPMAP_NEAREST;
        graphics_params.m_DefaultTextureMagFilter =
            strcmp(tnConfigFile::GetString(config, "graphics.default_texture_mag_filter", "linear"), "linear") == 0
                ? tnGraphics::TEXTURE_FILTER_LINEAR : tnGraphics::TEXTURE_FILTER_NEAREST;
        // The setting is in megabytes and the field in bytes: 256 becomes 268435456, and the
        // default 0 stays 0.
        graphics_params.m_GraphicsMemorySize = GetCount(config, "graphics.memory_size", 0) * 1024u * 1024u;
        graphics_params.m_VerifyGraphicsCalls = switches.m_VerifyGraphicsCalls;
        // The switch and the setting can each turn this on and neither can turn the other off. The
        // validation layers below follow the same rule.
        graphics_params.m_RenderDocSupport = switches.m_RenderDoc || tnConfigFile::GetInt(config, "graphics.use_renderdoc", 0) != 0;
        graphics_params.m_UseValidationLayers =
            switches.m_ValidationLayers || tnConfigFile::GetInt(config, "graphics.use_validationlayers", 0) != 0;
        engine->m_GraphicsContext = tnGraphics::NewContext(graphics_params);
        if (!engine->m_GraphicsContext)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_FATAL, LOG_DOMAIN, "Unable to create the graphics context.");
            return Fail("could not create the graphics context");
        }

        // The size the project was designed for. The GUI later gets it as the project size, next
        // to the size the window really has.
        engine->m_Width = GetCount(config, "display.width", 960);
        engine->m_Height = GetCount(config, "display.height", 640);
        tnGraphics::WindowParams window_params;
        // All four callbacks get the engine itself, so the record must stay at this address for as
        // long as the window is open.
        window_params.m_ResizeCallback = OnWindowResize;
        window_params.m_ResizeCallbackUserData = engine;
        window_params.m_CloseCallback = OnWindowClose;
        window_params.m_CloseCallbackUserData = engine;
        window_params.m_FocusCallback = OnWindowFocus;
        window_params.m_FocusCallbackUserData = engine;
        window_params.m_IconifyCallback = OnWindowIconify;
        window_params.m_IconifyCallbackUserData = engine;
        window_params.m_Width = engine->m_Width;
        window_params.m_Height = engine->m_Height;
        window_params.m_Samples = GetCount(config, "display.samples", 0);
        window_params.m_Title = tnConfigFile::GetString(config, "project.title", "TestTitle");
        window_params.m_Fullscreen = tnConfigFile::GetInt(config, "display.fullscreen", 0) != 0;
        window_params.m_PrintDeviceInfo = tnConfigFile::GetInt(config, "display.display_device_info", 0) != 0;
        window_params.m_HighDPI = tnConfigFile::GetInt(config, "display.high_dpi", 0) != 0;
        tnGraphics::WindowResult window_result = tnGraphics::OpenWindow(engine->m_GraphicsContext, window_params);
        if (window_result != tnGraphics::WINDOW_RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_FATAL, LOG_DOMAIN, "Could not open window (%d).", (int)window_result);
            // The window system's own words are the more useful message; the bare result number is
            // given only when there are none.
            const char* reason = tnWindowing::GetFailureReason();
            if (reason)
                return Fail("could not open a window: %s", reason);
            return Fail("could not open a window (%d)", (int)window_result);
        }

        const uint32_t dpi = tnGraphics::GetDisplayDpi(engine->m_GraphicsContext);
        // Read back from the open window, since the size asked for is not always the size granted,
        // for example in fullscreen or high DPI. The viewport, the GUI's physical size and the
        // inverses below use these values.
        const uint32_t window_width = tnGraphics::GetWindowWidth(engine->m_GraphicsContext);
        const uint32_t window_height = tnGraphics::GetWindowHeight(engine->m_GraphicsContext);
        engine->m_InvPhysicalWidth = 1.0f / window_width;
        engine->m_InvPhysicalHeight = 1.0f / window_height;
        engine->m_UseSoftwareVsync = false;
        engine->m_RunWhileIconified = tnConfigFile::GetInt(config, "engine.run_while_iconified", 0) != 0;
        tnGameSystem::SetWindowSize((int32_t)window_width, (int32_t)window_height);

        // By default vsync is on and the frequency is 0, which on a 60 Hz display gives 60 updates
        // a second at swap interval 1.
        const FramePacing pacing = ComputeFramePacing(tnConfigFile::GetInt(config, "display.vsync", 1) != 0,
                                                      tnGraphics::GetWindowRefreshRate(engine->m_GraphicsContext),
                                                      GetCount(config, "display.update_frequency", 0));
        engine->m_UseVariableDt = pacing.m_VariableDt;
        engine->m_UseVsync = pacing.m_UseVsync;
        engine->m_UpdateFrequency = pacing.m_UpdateFrequency;
        tnEngineService::SetUpdateFrequency(engine->m_UpdateFrequency);
        // With variable dt this is skipped: the swap interval is left alone and m_UseSoftwareVsync
        // keeps the false set above.
        if (pacing.m_SetSwapInterval)
        {
            engine->m_UseSoftwareVsync = pacing.m_SoftwareVsync;
            tnGraphics::SetSwapInterval(engine->m_GraphicsContext, pacing.m_SwapInterval);
        }
        static const char* const CLEAR_KEYS[] = {"render.clear_color_red", "render.clear_color_green", "render.clear_color_blue",
                                                 "render.clear_color_alpha"};
        engine->m_ClearColor = 0;
        // Packs the channels with red in the lowest byte: bytes 255, 0, 0 and 255 for red, green,
        // blue and alpha give 0xff0000ff. Whoever unpacks the colour, such as the clear loop
        // further down, must use the same order.
        for (uint32_t i = 0; i < 4; ++i)
        {
            const uint32_t byte = tnFloatInt::ToColorByte(tnConfigFile::GetFloat(config, CLEAR_KEYS[i], 0.0f));
            engine->m_ClearColor |= byte << (8 * i);
        }

        tnResource::FactoryParams factory_params;
        factory_params.m_MaxResources = GetCount(config, "resource.max_resources", 1024);
        factory_params.m_Flags = 0;
        // The loader list is not part of the engine record, and the run loop can create several
        // engines in one process. Clearing it first keeps a reboot from adding the loaders on top
        // of the earlier ones. They have to be in place before CreateFactory opens the data.
        tnResource::ClearArchiveLoaders();
        tnResource::RegisterDefaultArchiveLoader();
        // Reloading and the HTTP cache are for debug mode only; outside it resource.http_cache has
        // no effect.
        if (tnLib::DebugEnabled())
        {
            factory_params.m_Flags |= tnResource::FACTORY_FLAG_RELOAD_SUPPORT;
            if (tnConfigFile::GetInt(config, "resource.http_cache", 1) != 0)
                factory_params.m_Flags |= tnResource::FACTORY_FLAG_HTTP_CACHE;
        }
        if (tnConfigFile::GetInt(config, "liveupdate.enabled", 1) != 0)
        {
            factory_params.m_Flags |= tnResource::FACTORY_FLAG_LIVE_UPDATE;
            tnLiveUpdate::RegisterArchiveLoaders();
        }
        GetBuiltinArchive(&factory_params);
        // An explicit resource.uri replaces the location derived from the project path.
        const char* location = tnConfigFile::GetString(config, "resource.uri", default_location);
        tnLog::Write(tnLog::LOG_SEVERITY_INFO, LOG_DOMAIN, "Loading data from: %s", location);
        // A turning point in the order: the script contexts, type registrations and every resource
        // load below take this factory.
        engine->m_Factory = tnResource::CreateFactory(&factory_params, location);
        if (!engine->m_Factory)
            return Fail("could not read the game's resources from %s", location);

        if (!CreateScriptContexts(engine))
            return Fail("could not create the script contexts");

        // The context was made in Init, so that extensions could be given it, but it is started
        // only here, with the window open.
        tnHID::Init(engine->m_HidContext);

        tnSound::InitializeParams sound_params;
        sound_params.m_OutputDevice = "default";
        sound_params.m_UseThread = tnConfigFile::GetInt(config, "sound.use_thread", 1) != 0;
        // Sound is the one subsystem here whose failure is only a warning: start-up goes on
        // without it.
        if (tnSound::Initialize(config, &sound_params) != tnSound::RESULT_OK)
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Failed to initialize sound system.");
        else
            tnLog::Write(tnLog::LOG_SEVERITY_INFO, LOG_DOMAIN, "Initialised sound device '%s'", sound_params.m_OutputDevice);

        // Set before any collection is loaded, so that the main collection at the end is made with
        // it. A refused value ends start-up.
        tnGameObject::Result go_result =
            tnGameObject::SetCollectionDefaultCapacity(engine->m_Register, GetCount(config, "collection.max_instances", 1024));
        if (go_result != tnGameObject::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_FATAL, LOG_DOMAIN, "Failed to set max instance count for collections (%d)", (int)go_result);
            return Fail("could not set the collection capacity (%d)", (int)go_result);
        }
        tnGameObject::SetInputStackDefaultCapacity(engine->m_Register, GetCount(config, "collection.max_input_stack_entries", 16));

        // The debug shaders come from arrays compiled into the executable, so they do not depend
        // on the game's data. The limits come from settings that CheckSettingCeilings has already
        // bounded.
        tnRender::RenderContextParams render_params;
        render_params.m_ScriptContext = engine->m_RenderScriptContext;
        render_params.m_MaxRenderObjects = GetCount(config, "graphics.max_draw_calls", 1024);
        render_params.m_VertexShaderDesc = RENDER_DEBUG_VP;
        render_params.m_VertexShaderDescSize = RENDER_DEBUG_VP_SIZE;
        render_params.m_FragmentShaderDesc = RENDER_DEBUG_FP;
        render_params.m_FragmentShaderDescSize = RENDER_DEBUG_FP_SIZE;
        render_params.m_MaxCharacters = GetCount(config, "graphics.max_characters", 8192);
        render_params.m_CommandBufferSize = 1024;
        render_params.m_MaxDebugVertexCount = GetCount(config, "graphics.max_debug_vertices", 10000);
        // Needs the graphics context and the render script context. Particle effects, GUI, physics
        // debug drawing and the component contexts all copy this pointer below, so it cannot move
        // after them.
        engine->m_RenderContext = tnRender::NewRenderContext(engine->m_GraphicsContext, render_params);
        tnGameObject::InitializeScript(engine->m_Register, engine->m_GOScriptContext);

        engine->m_ParticleFXContext.m_Factory = engine->m_Factory;
        engine->m_ParticleFXContext.m_RenderContext = engine->m_RenderContext;
        engine->m_ParticleFXContext.m_MaxParticleFXCount = GetCount(config, "particle_fx.max_count", 64);
        engine->m_ParticleFXContext.m_MaxParticleCount = GetCount(config, "particle_fx.max_particle_count", 1024);

        tnInput::NewContextParams input_params;
        input_params.m_HidContext = engine->m_HidContext;
        input_params.m_RepeatDelay = tnConfigFile::GetFloat(config, "input.repeat_delay", 0.5f);
        input_params.m_RepeatInterval = tnConfigFile::GetFloat(config, "input.repeat_interval", 0.2f);
        engine->m_InputContext = tnInput::NewContext(input_params);

        tnMessage::Result socket_result = tnMessage::NewSocket(SYSTEM_SOCKET, &engine->m_SystemSocket);
        if (socket_result != tnMessage::RESULT_OK)
        {
            // Zero stands for no socket, so the handle is not mistaken for a live one after the
            // failure.
            engine->m_SystemSocket = 0;
            tnLog::Write(tnLog::LOG_SEVERITY_FATAL, LOG_DOMAIN, "Unable to create system socket: %s (%d)", SYSTEM_SOCKET, (int)socket_result);
            return Fail("could not create the %s socket (%d)", SYSTEM_SOCKET, (int)socket_result);
        }

        tnGui::NewContextParams gui_params;
        gui_params.m_ScriptContext = engine->m_GuiScriptContext;
        gui_params.m_PhysicalWidth = window_width;
        gui_params.m_PhysicalHeight = window_height;
        gui_params.m_DefaultProjectWidth = engine->m_Width;
        gui_params.m_DefaultProjectHeight = engine->m_Height;
        gui_params.m_Dpi = dpi;
        gui_params.m_HidContext = engine->m_HidContext;
        // Fills in the callbacks of gui_params and so has to come before NewContext is given them.
        tnGameSystem::SetGuiContextCallbacks(&gui_params);
        tnGameSystem::GuiContext& gui = engine->m_GuiContext;
        gui.m_GuiContext = tnGui::NewContext(&gui_params);
        gui.m_RenderContext = engine->m_RenderContext;
        gui.m_ScriptContext = engine->m_GuiScriptContext;
        gui.m_MaxGuiComponents = GetCount(config, "gui.max_count", 64);
        gui.m_MaxParticleFXCount = GetCount(config, "gui.max_particlefx_count", 64);
        gui.m_MaxParticleCount = GetCount(config, "gui.max_particle_count", 1024);
        const uint32_t rig_max = GetCount(config, "rig.max_instance_count", 128);
        const uint32_t spine_max = GetCount(config, "spine.max_count", 128);
        // The larger of the rig and spine limits is only the default: rig 300 with spine 128 gives
        // 300, but a written gui.max_spine_count wins even when it is lower.
        gui.m_MaxSpineCount = GetCount(config, "gui.max_spine_count", (int32_t)(rig_max > spine_max ? rig_max : spine_max));

        // Both read the render context and both fill records that RegisterTypes passes on, so they
        // stand between the two.
        InitPhysics(engine);
        InitComponentContexts(engine);

        if (!RegisterTypes(engine))
            return Fail("could not register the resource and component types");

        // LoadBootstrapResources has already told Fail which resource was at fault; calling it
        // again here would put a vaguer reason in its place.
        if (!LoadBootstrapResources(engine))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Unable to load bootstrap data.");
            return false;
        }

        const uint32_t clear = engine->m_ClearColor;
        // Three cleared frames are shown before the render script and the main collection are
        // started, so the window holds the clear colour while they load. The shifts undo the
        // packing above, red first.
        for (uint32_t i = 0; i < 3; ++i)
        {
            tnGraphics::BeginFrame(engine->m_GraphicsContext);
            tnGraphics::SetViewport(engine->m_GraphicsContext, 0, 0, (int32_t)window_width, (int32_t)window_height);
            tnGraphics::Clear(engine->m_GraphicsContext, tnGraphics::BUFFER_TYPE_COLOR_BIT, clear & 0xff, (clear >> 8) & 0xff,
                              (clear >> 16) & 0xff, (clear >> 24) & 0xff, 1.0f, 0);
            tnGraphics::Flip(engine->m_GraphicsContext);
        }
        // The render script is initialised before the main collection is loaded, so it is ready
        // ahead of any game object.
        if (engine->m_RenderPrototype &&
            tnRender::InitRenderScriptInstance(engine->m_RenderPrototype->m_Instance) != tnRender::RENDER_SCRIPT_RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_FATAL, LOG_DOMAIN, "Render script could not be initialized.");
            return Fail("could not initialize the render script");
        }

        // Done for the script states before the main collection's objects are initialised, so that
        // their scripts find these libraries in place.
        if (!VisitScriptLibStates(engine, tnGameSystem::InitializeScriptLibs))
            return Fail("could not initialize the game-system script libraries");
        tnLiveUpdate::Initialize(engine->m_Factory);

        // Comes late on purpose: loading it pulls in the game's own resources, which need the
        // types, contexts and script libraries set up above.
        const char* main_collection = tnConfigFile::GetString(config, "bootstrap.main_collection", "/logic/main.collectionc");
        const tnResource::Result main_result =
            tnResource::Get(engine->m_Factory, main_collection, "collectionc", (void**)&engine->m_MainCollection);
        if (main_result != tnResource::RESULT_OK)
        {
            engine->m_MainCollection = 0;
            return Fail("could not load %s: %s", main_collection, tnResource::ResultName(main_result));
        }
        tnGameObject::Init(engine->m_MainCollection);

        // All types are registered by now, so each extension in the list can be found; the order
        // is settled before the first frame.
        ApplyUpdateOrder(engine, update_order);

        // The service is optional. It is started last because it takes the factory.
        if (engine->m_EngineService)
            tnEngineService::Start(engine->m_EngineService, engine->m_Factory);
        const uint64_t now = engine->m_Clock.m_GetTime(engine->m_Clock.m_UserData);
        // Places the previous frame 16666 clock units in the past, so the first update measures a
        // step above zero instead of none.
        engine->m_PreviousFrameTime = now - 16666;
        engine->m_PreviousFlipEnd = now;
        engine->m_FlipTime = 0;
        return true;
    }

    // Does what must precede the graphics context, then hands over to InitSubsystems. It returns
    // false at the first step that fails without undoing the earlier ones, so the engine's owner
    // still has to clean up the record.
    bool Init(Engine* engine, int32_t argc, char** argv)
    {
        tnLog::Write(tnLog::LOG_SEVERITY_INFO, LOG_DOMAIN, "Tarnel Engine %s (%.7s)", TN_ENGINE_VERSION, TN_ENGINE_SHA1);
        // Can be set this early because AppendLuaCallstack checks for a shared script context and
        // appends nothing until CreateScriptContexts has made one.
        tnCrash::SetUserCallback(AppendLuaCallstack, engine);
        tnSys::SetEngineInfo(PLATFORM, TN_ENGINE_VERSION, TN_ENGINE_SHA1, tnLib::DebugEnabled());

        const char* quit_on_esc = tnSys::GetEnv("TN_QUIT_ON_ESC");
        // Only the first character is looked at; an unset variable counts as off.
        engine->m_QuitOnEsc = quit_on_esc && quit_on_esc[0] == '1';

        char project_path[MAX_PATH];
        if (!FindProjectPath(argc, argv, project_path, sizeof(project_path)))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_FATAL, LOG_DOMAIN, "Unable to load project");
            return Fail("could not find a project: no game.projectc in the working folder, in build/default or beside the executable");
        }
        tnConfigFile::Result config_result = tnConfigFile::Load(project_path, argc, (const char**)argv, &engine->m_Config);
        if (config_result != tnConfigFile::RESULT_OK)
        {
            // Null means no config was loaded, whatever the failed call wrote there.
            engine->m_Config = 0;
            tnLog::Write(tnLog::LOG_SEVERITY_FATAL, LOG_DOMAIN, "Unable to load project file: '%s' (%d)", project_path, (int)config_result);
            return Fail("could not load the project file %s: %s", project_path, ConfigResultText(config_result));
        }
        tnConfigFile::Config* config = engine->m_Config;
        // Has to come before the first step that sizes storage from these settings. The function
        // has already logged and given Fail the reason.
        if (!CheckSettingCeilings(config))
            return false;

        // Room for the "tmanif:" prefix: 7 characters, up to 1023 of path and the terminator make
        // 1031, within 1032.
        char default_location[MAX_PATH + 8];
        DefaultResourceLocation(project_path, default_location, sizeof(default_location));

        Switches switches;
        // The setting alone turns verification on only in debug mode. ReadSwitches runs
        // afterwards, so "--verify-graphics-calls=true" turns it on in either mode, and "=false"
        // turns it off.
        switches.m_VerifyGraphicsCalls = tnConfigFile::GetInt(config, "graphics.verify_graphics_calls", 1) != 0 && tnLib::DebugEnabled();
        switches.m_RenderDoc = false;
        switches.m_ValidationLayers = false;
        ReadSwitches(argc, argv, &switches);

        tnBuffer::NewContext();

        const bool use_accelerometer = tnConfigFile::GetInt(config, "input.use_accelerometer", 1) != 0;
        tnHID::NewContextParams hid_params;
        hid_params.m_GamepadConnectivityCallback = tnInput::OnGamepadConnectivity;
        hid_params.m_IgnoreAcceleration = !use_accelerometer;
        // The same setting does two things: it enables the device and tells the HID context
        // whether to ignore its readings.
        if (use_accelerometer)
            tnHID::EnableAccelerometer();
        engine->m_HidContext = tnHID::NewContext(hid_params);

        // What the extensions get at app level: the config, the service handle, the register and
        // the HID context. The window, resource factory and script contexts do not exist yet, so a
        // start-up function cannot rely on them.
        tnExtension::AppParams app_params;
        app_params.m_ConfigFile = config;
        app_params.m_EngineService = tnEngineService::GetExtensionHandle(engine->m_EngineService);
        app_params.m_Register = engine->m_Register;
        app_params.m_HIDContext = engine->m_HidContext;
        int32_t extension_result = tnExtension::AppInitialize(&app_params);
        if (extension_result != 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_FATAL, LOG_DOMAIN, "Failed to initialize extensions (%d)", (int)extension_result);
            return Fail("could not initialize the native extensions (%d)", (int)extension_result);
        }

        if (tnConfigFile::GetInt(config, "project.write_log", 0) != 0)
        {
            char log_folder[MAX_PATH];
            // Start-up goes on without a log file when the folder cannot be found.
            if (tnSys::GetLogPath(log_folder, sizeof(log_folder)) != tnSys::RESULT_OK)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_FATAL, LOG_DOMAIN, "Unable to get log-file path");
            }
            else
            {
                char log_file[MAX_PATH];
                // project.log_dir replaces the system's log folder, though that folder must have
                // been found for this line to be reached.
                tnPath::Concat(tnConfigFile::GetString(config, "project.log_dir", log_folder), "log.txt", log_file, sizeof(log_file));
                tnLog::SetLogFile(log_file);
            }
        }

        const char* update_order = tnConfigFile::GetString(config, "gameobject.update_order", 0);
        return InitSubsystems(engine, switches, default_location, update_order);
    }
}
