// Once-per-process start-up and shutdown, engine creation and destruction,
// the engine's update and result, and its window callbacks.
#include "engine/engine.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tnsdk/extension.h>

#include "engine/crash/crash.h"
#include "engine/engine_private.h"
#include "engine/engine_version.h"
#include "gameobject/gameobject.h"
#include "gamesys/gamesys_script.h"
#include "gamesys/resources/res_render_prototype.h"
#include "graphics/glfw/windowing.h"
#include "gui/gui.h"
#include "hid/hid.h"
#include "input/input.h"
#include "liveupdate/liveupdate.h"
#include "physics/physics.h"
#include "render/render.h"
#include "render/render_tdf.h"
#include "resource/resource.h"
#include "script/script.h"
#include "sound/sound.h"
#include "tdf/tdf.h"
#include "tlib/buffer.h"
#include "tlib/configfile.h"
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"
#include "tlib/net/http_client.h"
#include "tlib/net/socket.h"
#include "tlib/net/sslsocket.h"
#include "tlib/thread/thread.h"
#include "tlib/thread/time.h"
#include "tlib/tlib.h"

namespace tnEngine
{
    // Covers the outer life of the engine, from process start to process end. DefaultRunLoopParams
    // hands out the callbacks: AppCreate starts the process-wide services, New builds an engine,
    // Update steps it until it asks to exit or reboot, GetResult reads the outcome, Delete tears
    // the engine down and AppDestroy stops the services. GetResult has to come before Delete,
    // which frees the reboot arguments and the engine itself. The window callbacks receive the
    // engine as user data and change its state directly. The engine service and the failure text
    // are globals, so they outlast a single engine.
    static const char LOG_DOMAIN[] = "ENGINE";

    // The feature mask of the engine service.
    static const uint32_t ENGINE_SERVICE_FEATURES = 12;

    // Created in AppCreate and deleted in AppDestroy; engines only borrow it, so it survives a
    // reboot. It stays 0 when the service features are disabled.
    static tnEngineService::HEngineService g_EngineService = 0;

    static uint64_t SystemGetTime(void*)
    {
        return tnTime::GetTime();
    }

    static void SystemSleep(void*, uint32_t microseconds)
    {
        tnTime::Sleep(microseconds);
    }

    // The engine reads time through its Clock and not from tnTime directly, so putting another
    // Clock in m_Clock changes the time it sees. The user data is 0 because both system functions
    // ignore it.
    Clock SystemClock()
    {
        Clock clock = {SystemGetTime, SystemSleep, 0};
        return clock;
    }

    tnEngineService::HEngineService GetEngineService()
    {
        return g_EngineService;
    }

    // Sets the pointers to 0 so that Destroy can tell what was created, even when Init stopped
    // halfway. The inverse sizes have to agree with the starting width and height, here 960 and
    // 640.
    Engine::Engine(tnEngineService::HEngineService engine_service)
    : m_EngineService(engine_service)
    , m_Config(0)
    , m_RebootArgCount(0)
    , m_ExitCode(0)
    , m_RunResult(0)
    , m_Alive(true)
    , m_Register(0)
    , m_MainCollection(0)
    , m_GraphicsContext(0)
    , m_RenderContext(0)
    , m_SharedScriptContext(0)
    , m_GOScriptContext(0)
    , m_RenderScriptContext(0)
    , m_GuiScriptContext(0)
    , m_Factory(0)
    , m_SystemSocket(0)
    , m_SystemFont(0)
    , m_HidContext(0)
    , m_InputContext(0)
    , m_GameInputBinding(0)
    , m_DisplayProfiles(0)
    , m_DisplayProfilesPathHash(0)
    , m_RenderPrototype(0)
    , m_UseSoftwareVsync(false)
    , m_UseVariableDt(false)
    , m_WasIconified(true)
    , m_QuitOnEsc(false)
    , m_RunWhileIconified(false)
    , m_PreviousFrameTime(0)
    , m_FlipTime(0)
    , m_PreviousFlipEnd(0)
    , m_UpdateFrequency(0)
    , m_Width(960)
    , m_Height(640)
    , m_ClearColor(0)
    , m_InvPhysicalWidth(1.0f / 960.0f)
    , m_InvPhysicalHeight(1.0f / 640.0f)
    , m_UseVsync(0)
    , m_Clock(SystemClock())
    {
        // Delete frees all the argument slots whether used or not, which works because unused ones
        // are null.
        memset(m_RebootArgs, 0, sizeof(m_RebootArgs));
        // Destroy looks at the recorder and frees the buffer unconditionally, so both have to
        // start as null.
        memset(&m_RecordData, 0, sizeof(m_RecordData));
        m_Register = tnGameObject::NewRegister();
        m_InputActions.SetCapacity(MAX_INPUT_ACTIONS);
        m_Contexts.SetCapacity(31, 64);
        m_ScriptContexts.SetCapacity(3);
    }

    void AppCreate(void* ctx)
    {
        const AppOptions* options = (const AppOptions*)ctx;
        tnThread::SetThreadName(tnThread::GetCurrentThread(), "engine_main");
        // A null context means no options were given, and debug mode is then off. This has to run
        // before the next line, which reads the setting back.
        tnLib::SetDebugEnabled(options && options->m_DebugMode);
        tnHashEnableReverseHash(tnLib::DebugEnabled());
        // Comes before the sockets, profiler and log are started, and before any engine exists:
        // the crash Lua module asserts that crash handling is initialized.
        tnCrash::Init(TN_ENGINE_VERSION, TN_ENGINE_SHA1);
        tnTDF::BuildDescriptorRegistry();
        tnSocket::Initialize();
        tnSSLSocket::Initialize();
        tnLib::StartupHook();
        tnProfile::Initialize(256, 16384, 128);
        tnLog::InitParams log_params;
        tnLog::Initialize(&log_params);
        // The service starts last, once sockets and logging are available to it.
        if (tnLib::FeaturesEnabled(ENGINE_SERVICE_FEATURES))
            g_EngineService = tnEngineService::New(tnEngineService::GetServicePort(tnEngineService::DEFAULT_PORT));
    }

    // Stops the services in roughly the reverse order of AppCreate: the engine service goes before
    // the sockets, and SSL sockets go before plain ones.
    void AppDestroy(void*)
    {
        if (g_EngineService)
        {
            tnEngineService::Delete(g_EngineService);
            g_EngineService = 0;
        }
        // An adapter is installed even when no engine was ever created.
        tnGraphics::SelectGraphicsAdapter();
        tnGraphics::Finalize();
        tnLog::Finalize();
        tnProfile::Finalize();
        tnLib::ShutdownHook();
        tnSSLSocket::Finalize();
        tnSocket::Finalize();
    }

    // An empty string means that no reason has been given. Longer texts are cut to 511 characters
    // and a terminator.
    static char g_FatalReason[512];

    void ClearFatalReason()
    {
        g_FatalReason[0] = 0;
    }

    // The first reason wins, because the earliest failure is nearest to the cause. After Fail("a")
    // and then Fail("b") the text is still "a", until ClearFatalReason empties it.
    static void FormatFatalReason(const char* format, va_list args)
    {
        if (g_FatalReason[0] == 0)
            vsnprintf(g_FatalReason, sizeof(g_FatalReason), format, args);
    }

    void SetFatalReason(const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        FormatFatalReason(format, args);
        va_end(args);
    }

    // The result is false in every case, so a function that returns bool can record the reason and
    // give up in one statement: return Fail(...).
    bool Fail(const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        FormatFatalReason(format, args);
        va_end(args);
        return false;
    }

    // Points at the shared buffer, so the text changes with the next clear or failure. It is
    // empty, not null, when there is no reason.
    const char* GetFatalReason()
    {
        return g_FatalReason;
    }

    // Once per failed creation, log or no log.
    static void PrintFatalReason()
    {
        fprintf(stderr, "tnengine: %s\n", g_FatalReason[0] ? g_FatalReason : "could not start");
        fflush(stderr);
    }

    Engine* New(int32_t argc, char** argv)
    {
        // A reason left by an earlier attempt in this process would otherwise block the new one,
        // since only an empty buffer is written.
        ClearFatalReason();
        if (!tnGraphics::Initialize())
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not initialize graphics.");
            const char* reason = tnWindowing::GetFailureReason();
            SetFatalReason("could not open a window: %s", reason ? reason : "the windowing library could not start");
            PrintFatalReason();
            return 0;
        }
        Engine* engine = new Engine(g_EngineService);
        if (!Init(engine, argc, argv))
        {
            // Destroy copes with an engine that is only partly set up. The reason lives outside
            // the engine, so it can still be printed afterwards.
            Destroy(engine);
            PrintFatalReason();
            return 0;
        }
        return engine;
    }

    // A run result of -1 means exit, 1 means reboot and 0 means carry on. If the window is closed
    // during a step and the run result stays 0, that call still returns RESULT_OK; the next one
    // skips Step and returns RESULT_EXIT. A reboot request is honoured even when the engine is no
    // longer alive.
    UpdateResult Update(Engine* engine)
    {
        if (engine->m_Alive)
            Step(engine);
        else if (engine->m_RunResult == 0)
            return RESULT_EXIT;
        if (engine->m_RunResult == -1)
            return RESULT_EXIT;
        if (engine->m_RunResult == 1)
            return RESULT_REBOOT;
        return RESULT_OK;
    }

    // Each output may be null and is then skipped. The caller owns the argv array and each string
    // in it, and frees them with free.
    void GetResult(Engine* engine, int32_t* run_action, int32_t* exit_code, int32_t* argc, char*** argv)
    {
        if (run_action)
            *run_action = engine->m_RunResult == -1 ? -1 : engine->m_RunResult == 1 ? 1 : 0;
        if (exit_code)
            *exit_code = engine->m_ExitCode;
        if (argc)
            *argc = engine->m_RebootArgCount;
        if (argv)
        {
            // At least one slot is allocated, because malloc(0) may return null. The array has no
            // null at its end, so argc is the only guide to its length.
            char** copy = (char**)malloc(sizeof(char*) * (engine->m_RebootArgCount > 0 ? engine->m_RebootArgCount : 1));
            // The strings are duplicated because Delete frees the engine's own.
            for (int32_t i = 0; i < engine->m_RebootArgCount; ++i)
                copy[i] = strdup(engine->m_RebootArgs[i]);
            *argv = copy;
        }
    }

    void Delete(Engine* engine)
    {
        for (uint32_t i = 0; i < MAX_REBOOT_ARGS; ++i)
        {
            free(engine->m_RebootArgs[i]);
            engine->m_RebootArgs[i] = 0;
        }
        engine->m_RebootArgCount = 0;
        Destroy(engine);
    }

    // Calls visit for the shared Lua state, or for the game object state and then the GUI state
    // when they are separate. A false from visit stops the walk and is returned; with no state at
    // all the result is true. The render script state is not visited on its own.
    bool VisitScriptLibStates(Engine* engine, bool (*visit)(const tnGameSystem::ScriptLibContext& context))
    {
        tnGameSystem::ScriptLibContext context;
        context.m_Factory = engine->m_Factory;
        context.m_Register = engine->m_Register;
        if (engine->m_SharedScriptContext)
        {
            context.m_LuaState = tnScript::GetContextLuaState(engine->m_SharedScriptContext);
            // Returning here keeps the shared state from being visited twice, which would finalize
            // its libraries twice during Destroy.
            return visit(context);
        }
        if (engine->m_GOScriptContext)
        {
            context.m_LuaState = tnScript::GetContextLuaState(engine->m_GOScriptContext);
            if (!visit(context))
                return false;
        }
        if (engine->m_GuiContext.m_GuiContext)
        {
            context.m_LuaState = tnGui::GetLuaState(engine->m_GuiContext.m_GuiContext);
            return visit(context);
        }
        return true;
    }

    // Fits the visitor signature and returns true so that the walk goes on to the GUI state.
    static bool FinalizeScriptLibs(const tnGameSystem::ScriptLibContext& context)
    {
        tnGameSystem::FinalizeScriptLibs(context);
        return true;
    }

    // Does nothing without a factory or a resource, so Destroy can call it for fields that were
    // never set. It does not clear the caller's pointer.
    static void ReleaseResource(Engine* engine, void* resource)
    {
        if (engine->m_Factory && resource)
            tnResource::Release(engine->m_Factory, resource);
    }

    static void DestroyScriptContext(tnScript::Context* context)
    {
        if (!context)
            return;
        tnScript::ShutdownContext(context);
        tnScript::DestroyContext(context);
    }

    // Takes the engine apart from users to the things they use, then deletes it, so the pointer is
    // dead afterwards. Moving a step can leave later code with a freed object: resources need the
    // factory, script libraries need the Lua states and the register, and extensions need the
    // config file.
    void Destroy(Engine* engine)
    {
        // A crash from here on finds no engine to read.
        tnCrash::SetUserCallback(0, 0);
        if (engine->m_MainCollection)
            ReleaseResource(engine, engine->m_MainCollection);
        engine->m_MainCollection = 0;
        // Runs after the main collection is released and while the resource types are still
        // registered.
        if (engine->m_Register)
            tnGameObject::PostUpdateRegister(engine->m_Register);

        // HTTP workers blocked in socket calls return before the script contexts go.
        tnHttpClient::ShutdownConnectionPool();
        tnLiveUpdate::Finalize();
        if (engine->m_Factory)
            tnResource::DeregisterAllTypes(engine->m_Factory, &engine->m_Contexts);
        // The visitor context carries the factory, the register and a Lua state, so this has to
        // happen before any of the three is deleted.
        VisitScriptLibStates(engine, FinalizeScriptLibs);
        // The pool belongs to the process and not to this engine; an engine created after a reboot
        // needs it open again.
        tnHttpClient::ReopenConnectionPool();

        if (engine->m_Register)
            tnGameObject::DeleteRegister(engine->m_Register);
        engine->m_Register = 0;

        // The listener holds the engine pointer, so it is removed before the display profiles it
        // handles are released and long before the engine is deleted.
        if (engine->m_Factory)
            tnResource::RemoveReloadListener(engine->m_Factory, OnResourceReloaded, engine);
        ReleaseResource(engine, engine->m_RenderPrototype);
        ReleaseResource(engine, engine->m_SystemFont);
        ReleaseResource(engine, engine->m_GameInputBinding);
        ReleaseResource(engine, engine->m_DisplayProfiles);
        engine->m_RenderPrototype = 0;
        engine->m_SystemFont = 0;
        engine->m_GameInputBinding = 0;
        engine->m_DisplayProfiles = 0;

        tnSound::Finalize();

        if (engine->m_InputContext)
            tnInput::DeleteContext(engine->m_InputContext);
        if (engine->m_RenderContext)
            tnRender::DeleteRenderContext(engine->m_RenderContext);
        if (engine->m_HidContext)
        {
            tnHID::Final(engine->m_HidContext);
            tnHID::DeleteContext(engine->m_HidContext);
        }
        // The GUI context hands out a Lua state, so it is deleted before the script contexts
        // below.
        if (engine->m_GuiContext.m_GuiContext)
            tnGui::DeleteContext(engine->m_GuiContext.m_GuiContext);

        // With a shared context only that one is destroyed. The three separate fields are used in
        // the other case alone, so no context is destroyed twice.
        if (engine->m_SharedScriptContext)
        {
            DestroyScriptContext(engine->m_SharedScriptContext);
        }
        else
        {
            DestroyScriptContext(engine->m_GOScriptContext);
            DestroyScriptContext(engine->m_RenderScriptContext);
            DestroyScriptContext(engine->m_GuiScriptContext);
        }

        // Comes after the ReleaseResource calls, which need a live factory.
        if (engine->m_Factory)
            tnResource::DestroyFactory(engine->m_Factory);

        if (engine->m_GraphicsContext)
        {
            tnGraphics::CloseWindow(engine->m_GraphicsContext);
            tnGraphics::DeleteContext(engine->m_GraphicsContext);
        }

        if (engine->m_SystemSocket)
            tnMessage::DeleteSocket(engine->m_SystemSocket);

        if (engine->m_CollisionObjectContext.m_Context)
        {
            // The context is stored without its type, and m_3D is the only record of which physics
            // library created it. The flag and the pointer must therefore stay in step.
            if (engine->m_CollisionObjectContext.m_3D)
                tnPhysics::DeleteContext3D((tnPhysics::Context3D*)engine->m_CollisionObjectContext.m_Context);
            else
                tnPhysics::DeleteContext2D((tnPhysics::Context2D*)engine->m_CollisionObjectContext.m_Context);
        }

        // The register and the HID context are gone by now: the extensions get neither.
        tnExtension::AppParams app_params;
        app_params.m_ConfigFile = engine->m_Config;
        app_params.m_EngineService = tnEngineService::GetExtensionHandle(engine->m_EngineService);
        tnExtension::AppFinalize(&app_params);

        tnBuffer::DeleteContext();
        // The extensions have just been given this config file for their own shutdown, so it
        // cannot be deleted earlier.
        tnConfigFile::Delete(engine->m_Config);

        // The recorder goes before the buffer; free accepts null, so the buffer needs no test.
        if (engine->m_RecordData.m_Recorder)
            tnRecord::Delete(engine->m_RecordData.m_Recorder);
        free(engine->m_RecordData.m_Buffer);
        delete engine;
    }

    void OnResourceReloaded(const tnResource::ReloadedCallbackParams* params)
    {
        Engine* engine = (Engine*)params->m_UserData;
        // The listener is told about other resources too, so anything but the display profiles in
        // use is ignored.
        if (!engine->m_DisplayProfiles || params->m_NameHash != engine->m_DisplayProfilesPathHash)
            return;
        // The recreate deleted the object the engine and the GUI held.
        engine->m_DisplayProfiles = (tnRender::DisplayProfiles*)params->m_Resource->m_Resource;
        if (engine->m_GuiContext.m_GuiContext)
            tnGui::SetDisplayProfiles(engine->m_GuiContext.m_GuiContext, engine->m_DisplayProfiles);
    }

    // Only clears the flag; Update acts on it at its next call.
    bool OnWindowClose(void* user_data)
    {
        Engine* engine = (Engine*)user_data;
        engine->m_Alive = false;
        // The engine closes the window itself when it is destroyed.
        return false;
    }

    static void DispatchWindowEvent(Engine* engine, tnExtension::EventID id)
    {
        tnExtension::Params params;
        params.m_ConfigFile = engine->m_Config;
        // Window events are not tied to a Lua state, so extensions get a null one here.
        params.m_L = 0;
        tnExtension::Event event;
        event.m_Event = id;
        tnExtension::DispatchEvent(&params, &event);
    }

    void OnWindowFocus(void* user_data, uint32_t focused)
    {
        Engine* engine = (Engine*)user_data;
        DispatchWindowEvent(engine, focused ? tnExtension::EVENT_ID_FOCUS_GAINED : tnExtension::EVENT_ID_FOCUS_LOST);
        tnGameSystem::OnWindowFocus(focused != 0);
    }

    void OnWindowIconify(void* user_data, uint32_t iconified)
    {
        Engine* engine = (Engine*)user_data;
        // The frame clock restarts on both iconify and restore, so time spent iconified is not
        // counted as one long frame. After ten seconds away, the next frame is measured from the
        // restore.
        engine->m_PreviousFrameTime = engine->m_Clock.m_GetTime(engine->m_Clock.m_UserData);
        DispatchWindowEvent(engine, iconified ? tnExtension::EVENT_ID_ICONIFIED : tnExtension::EVENT_ID_RESTORED);
        tnGameSystem::OnWindowIconify(iconified != 0);
    }

    // Passes the new size to the render socket, the GUI and the script callbacks. A missing socket
    // or a failed post is logged and the remaining updates still happen.
    void OnWindowResize(void* user_data, uint32_t width, uint32_t height)
    {
        Engine* engine = (Engine*)user_data;
        static const char RENDER_SOCKET[] = "@render";
        tnMessage::SocketId socket = 0;
        if (tnMessage::GetSocket(RENDER_SOCKET, &socket) != tnMessage::RESULT_OK || !tnMessage::IsSocketValid(socket))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not find '%s' socket.", RENDER_SOCKET);
        }
        else
        {
            tnRenderTDF::WindowResized message;
            message.m_Width = width;
            message.m_Height = height;
            tnMessage::URL receiver;
            // Clears the other parts of the address, so the message goes to the socket as a whole
            // and not to one object in it.
            tnMessage::ClearURL(&receiver);
            receiver.m_Socket = socket;
            const tnTDF::MessageDesc* desc = tnRenderTDF::WindowResized::m_TDFDescriptor;
            // The descriptor goes along with the raw struct so that the receiver can tell how to
            // read the bytes.
            if (tnMessage::Post(0, &receiver, desc->m_NameHash, 0, (uintptr_t)desc, &message, sizeof(message), 0) != tnMessage::RESULT_OK)
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not send 'window_resized' to '%s' socket.", RENDER_SOCKET);
        }
        // The inverse sizes have to follow each resize; a width of 1280 gives 0.00078125.
        engine->m_InvPhysicalWidth = 1.0f / width;
        engine->m_InvPhysicalHeight = 1.0f / height;
        if (engine->m_GuiContext.m_GuiContext)
            tnGui::SetPhysicalResolution(engine->m_GuiContext.m_GuiContext, width, height);
        tnGameSystem::OnWindowResized((int32_t)width, (int32_t)height);
    }

    // The null application context makes AppCreate run with debug mode off; a caller with options
    // sets m_AppCtx to an AppOptions before starting. Only the argv pointer is stored, so the
    // array has to outlive the parameters.
    RunLoopParams DefaultRunLoopParams(int32_t argc, char** argv)
    {
        RunLoopParams params;
        params.m_Argc = argc;
        params.m_Argv = argv;
        params.m_AppCtx = 0;
        params.m_AppCreate = AppCreate;
        params.m_AppDestroy = AppDestroy;
        params.m_EngineCreate = New;
        params.m_EngineDestroy = Delete;
        params.m_EngineUpdate = Update;
        params.m_EngineGetResult = GetResult;
        return params;
    }
}
