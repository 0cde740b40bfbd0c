// The engine object and the functions its parts share: initialisation, the
// frame, the "@system" handler and the input conversion.
#ifndef TN_ENGINE_ENGINE_PRIVATE_H
#define TN_ENGINE_ENGINE_PRIVATE_H

#include <stdint.h>

#include <tnsdk/tlib/array.h>
#include <tnsdk/tlib/hashtable.h>

#include "engine/engine.h"
#include "engine/engine_service.h"
#include "gameobject/gameobject.h"
#include "gameobject/res_lua.h"
#include "gamesys/gamesys.h"
#include "graphics/graphics.h"
#include "tlib/message.h"

namespace tnConfigFile { struct Config; }
namespace tnHID { struct Context; }
namespace tnInput { struct Context; struct Binding; struct Action; }
namespace tnRender { struct RenderContext; struct FontMap; struct DisplayProfiles; }
namespace tnResource { struct Factory; struct ReloadedCallbackParams; }
namespace tnScript { struct Context; }
namespace tnGameSystem { struct RenderPrototypeResource; struct ScriptLibContext; }

namespace tnEngine
{
    static const uint32_t MAX_REBOOT_ARGS = 32;
    static const uint32_t MAX_INPUT_ACTIONS = 64;

    // Where the frame reads time and sleeps; tests replace it. Microseconds.
    struct Clock
    {
        uint64_t (*m_GetTime)(void* user_data);
        void (*m_Sleep)(void* user_data, uint32_t microseconds);
        void* m_UserData;
    };

    // The system clock of the foundation library.
    Clock SystemClock();

    struct RecordData
    {
        tnRecord::HRecorder m_Recorder;
        uint8_t*            m_Buffer;
        uint32_t            m_FrameCount;
        uint32_t            m_FramePeriod;
    };

    struct Engine
    {
        explicit Engine(tnEngineService::HEngineService engine_service);

        tnEngineService::HEngineService m_EngineService;
        tnConfigFile::Config*           m_Config;

        int32_t  m_RebootArgCount;
        char*    m_RebootArgs[MAX_REBOOT_ARGS];

        int32_t  m_ExitCode;
        int32_t  m_RunResult; // 0 running, 1 reboot, -1 exit
        bool     m_Alive;

        tnGameObject::HRegister            m_Register;
        tnGameObject::HCollection          m_MainCollection;
        tnArray<tnGameObject::InputAction> m_InputActions;
        tnHashTable64<void*>               m_Contexts; // extension hash -> resource-type context

        tnGraphics::HContext     m_GraphicsContext;
        tnRender::RenderContext* m_RenderContext;

        tnGameSystem::CollisionObjectContext m_CollisionObjectContext;
        tnGameSystem::ParticleFXContext      m_ParticleFXContext;

        tnScript::Context* m_SharedScriptContext;
        tnScript::Context* m_GOScriptContext;
        tnScript::Context* m_RenderScriptContext;
        tnScript::Context* m_GuiScriptContext;

        tnResource::Factory*     m_Factory;
        tnGameSystem::GuiContext m_GuiContext;
        tnMessage::SocketId      m_SystemSocket;

        tnGameSystem::SpriteContext            m_SpriteContext;
        tnGameSystem::CollectionProxyContext   m_CollectionProxyContext;
        tnGameSystem::FactoryContext           m_FactoryContext;
        tnGameSystem::CollectionFactoryContext m_CollectionFactoryContext;
        tnGameSystem::ModelContext             m_ModelContext;
        tnGameSystem::MeshContext              m_MeshContext;
        tnGameSystem::LabelContext             m_LabelContext;
        tnGameSystem::TileGridContext          m_TileGridContext;
        tnGameSystem::SoundContext             m_SoundContext;

        tnGameObject::ScriptContexts m_ScriptContexts; // "luac" resolves modules in each

        tnRender::FontMap*                     m_SystemFont;
        tnHID::Context*                        m_HidContext;
        tnInput::Context*                      m_InputContext;
        tnInput::Binding*                      m_GameInputBinding;
        tnRender::DisplayProfiles*             m_DisplayProfiles;
        uint64_t                               m_DisplayProfilesPathHash; // a recreate replaces the object
        tnGameSystem::RenderPrototypeResource* m_RenderPrototype;

        bool m_UseSoftwareVsync;
        bool m_UseVariableDt;
        bool m_WasIconified;
        bool m_QuitOnEsc;
        bool m_RunWhileIconified;

        uint64_t m_PreviousFrameTime; // microseconds
        uint64_t m_FlipTime;          // duration of the last flip
        uint64_t m_PreviousFlipEnd;   // when the last flip returned

        uint32_t m_UpdateFrequency;   // frames per second
        uint32_t m_Width;             // the project's display size
        uint32_t m_Height;
        uint32_t m_ClearColor;        // red in the lowest byte
        float    m_InvPhysicalWidth;  // 1 / window width
        float    m_InvPhysicalHeight;
        uint32_t m_UseVsync;          // 1 when hardware vsync paces the frames

        RecordData m_RecordData;

        Clock m_Clock;
    };

    // The graphics switches of the command line (engine_init.cpp).
    struct Switches
    {
        bool m_VerifyGraphicsCalls;
        bool m_RenderDoc;
        bool m_ValidationLayers;
    };
    // Applies every switch argument in order; "--verbose" and "-v" lower the
    // log threshold to DEBUG.
    void ReadSwitches(int32_t argc, char** argv, Switches* switches);

    // Initialisation from the project settings and arguments (engine_init.cpp).
    bool Init(Engine* engine, int32_t argc, char** argv);
    // Why engine creation gave up, in a few words for the one line printed to
    // stderr, which the log may not reach: the first reason set since the
    // last clear is kept. Fail sets it and answers false.
    void        ClearFatalReason();
    void        SetFatalReason(const char* format, ...) __attribute__((format(printf, 1, 2)));
    bool        Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
    const char* GetFatalReason();
    // One frame (engine_step.cpp).
    void Step(Engine* engine);
    // The "@system" dispatch callback (engine_system.cpp).
    void DispatchSystemMessage(tnMessage::Message* message, void* user_data);

    // Window pixels (y down) to display coordinates and window pixels with y
    // up (engine_input.cpp).
    struct InputScale
    {
        float m_ScaleX;        // display width / window width
        float m_ScaleY;
        float m_DisplayHeight;
        float m_WindowHeight;
    };
    InputScale GetInputScale(const Engine* engine);
    void       ConvertInputAction(const InputScale& scale, uint64_t action_id, const tnInput::Action* action,
                                  tnGameObject::InputAction* out);
    // Actions without text first.
    int        InputActionCompare(const void* a, const void* b);
    // Empties the array, converts every active action of the binding, sorts
    // the array and answers its count; actions beyond its capacity are
    // dropped with one error.
    uint32_t CollectInputActions(tnArray<tnGameObject::InputAction>& actions, tnInput::Binding* binding, const InputScale& scale);

    // The frame pacing that the vsync setting, the refresh rate and the
    // update frequency give (engine_init.cpp).
    struct FramePacing
    {
        uint32_t m_UpdateFrequency;
        uint32_t m_SwapInterval;
        uint32_t m_UseVsync;
        bool     m_VariableDt;
        bool     m_SoftwareVsync;
        bool     m_SetSwapInterval; // false with a variable time step
    };
    FramePacing ComputeFramePacing(bool vsync, uint32_t refresh_rate, uint32_t frequency);

    // Software vsync of step 22: sleeps in 100 µs steps while more than 500 µs
    // of the frame period remain. Answers the number of sleeps.
    uint32_t WaitForSoftwareVsync(const Clock& clock, uint32_t period, uint64_t last_flip_duration,
                                  uint64_t last_flip_end, uint64_t now);

    // Calls visit with the game-system script-library context of each Lua
    // state the libraries live on: the shared one, or those of the
    // game-object scripts and of the GUI that exist. Stops at a false answer.
    bool VisitScriptLibStates(Engine* engine, bool (*visit)(const tnGameSystem::ScriptLibContext& context));

    // The teardown of Delete, skipping what was never made; frees the engine.
    void Destroy(Engine* engine);

    // Follows a recreate of the display profiles, which replaces their object.
    void OnResourceReloaded(const tnResource::ReloadedCallbackParams* params);

    // The engine's window callbacks, with the engine as user data.
    bool OnWindowClose(void* user_data);
    void OnWindowFocus(void* user_data, uint32_t focused);
    void OnWindowIconify(void* user_data, uint32_t iconified);
    void OnWindowResize(void* user_data, uint32_t width, uint32_t height);

    // The engine-service handle of the process, made by AppCreate (null).
    tnEngineService::HEngineService GetEngineService();
}

#endif
