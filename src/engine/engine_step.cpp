// One frame of the engine: time step, the iconified window, live update,
// reload and HID, scripts and sound, quit checks, input, the collection
// update, rendering, post-update, system messages, pacing and the flip.
#include <stdio.h>

#include <tnsdk/extension.h>

#include "engine/engine_private.h"
#include "gamesys/resources/res_render_prototype.h"
#include "gui/gui.h"
#include "hid/hid.h"
#include "input/input.h"
#include "liveupdate/liveupdate.h"
#include "render/render.h"
#include "render/render_script.h"
#include "resource/resource.h"
#include "script/script.h"
#include "sound/sound.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"
#include "tlib/tlib.h"

namespace tnEngine
{
    static const char LOG_DOMAIN[] = "ENGINE";
    static const uint32_t ICONIFIED_SLEEP = 100000; // microseconds

    // Times are in microseconds: Step multiplies differences by 0.000001 to get seconds.
    static uint64_t Now(const Clock& clock)
    {
        return clock.m_GetTime(clock.m_UserData);
    }

    // Sleeps in short slices until the frame's period is nearly used up, and returns the number of
    // slices. The budget is the period less the time since the last flip and less the length of
    // that flip, which stands as the estimate for the coming one. With a period of 16666, a flip
    // of 1000 and 10000 elapsed, 5666 remain; if each slice really takes 150, the loop ends after
    // 35 slices with 416 left.
    uint32_t WaitForSoftwareVsync(const Clock& clock, uint32_t period, uint64_t last_flip_duration, uint64_t last_flip_end,
                                  uint64_t now)
    {
        const uint64_t elapsed = now - last_flip_end;
        // The operands are made signed first, so a flip longer than the period gives a negative
        // remainder instead of a huge unsigned one.
        int32_t remaining = (int32_t)((int64_t)period - (int64_t)last_flip_duration - (int64_t)elapsed);
        // The elapsed test covers gaps so long that the narrowing to 32 bits could turn the
        // remainder positive. A remainder of 1000 or less is not worth a sleep.
        if (elapsed >= period || remaining <= 1000)
            return 0;
        TN_PROFILE("Engine", "SoftwareVsync");
        uint32_t sleeps = 0;
        do
        {
            const uint64_t t = Now(clock);
            clock.m_Sleep(clock.m_UserData, 100);
            ++sleeps;
            // Subtracts the measured time, not the 100 asked for, because a sleep can overrun.
            remaining -= (int32_t)(Now(clock) - t);
        } while (remaining > 500);
        return sleeps;
    }

    // Picks the state given to extensions before and after rendering: the shared context's, else
    // the game object context's, else null.
    static lua_State* RenderHookLuaState(Engine* engine)
    {
        tnScript::Context* context = engine->m_SharedScriptContext ? engine->m_SharedScriptContext : engine->m_GOScriptContext;
        return context ? tnScript::GetContextLuaState(context) : 0;
    }

    // A shared context is stepped once and ends the work; otherwise each separate context that
    // exists gets its own step.
    static void StepScriptContexts(Engine* engine)
    {
        if (engine->m_SharedScriptContext)
        {
            tnScript::StepContext(engine->m_SharedScriptContext);
            return;
        }
        tnScript::Context* contexts[] = {engine->m_GOScriptContext, engine->m_RenderScriptContext, engine->m_GuiScriptContext};
        for (tnScript::Context* context : contexts)
        {
            if (context)
                tnScript::StepContext(context);
        }
    }

    // The order of the tests matters: the packet is uninitialised until GetKeyboardPacket
    // succeeds, and that call needs a keyboard.
    static bool EscapePressed(Engine* engine)
    {
        tnHID::Keyboard* keyboard = tnHID::GetKeyboard(engine->m_HidContext, 0);
        tnHID::KeyboardPacket packet;
        return keyboard && tnHID::GetKeyboardPacket(keyboard, &packet) && tnHID::GetKey(&packet, tnHID::KEY_ESC);
    }

    // With a shared context its one Lua state gives the memory figure; otherwise the game object
    // and GUI states are added up.
    static void AddLuaCounters(Engine* engine)
    {
        TN_PROFILE_COUNTER("Lua.Refs", tnScript::GetLuaRefCount());
        int memory = 0;
        if (engine->m_SharedScriptContext)
        {
            memory = tnScript::GetLuaMemoryKB(tnScript::GetContextLuaState(engine->m_SharedScriptContext));
        }
        else
        {
            if (engine->m_GOScriptContext)
                memory += tnScript::GetLuaMemoryKB(tnScript::GetContextLuaState(engine->m_GOScriptContext));
            if (engine->m_GuiContext.m_GuiContext)
                memory += tnScript::GetLuaMemoryKB(tnGui::GetLuaState(engine->m_GuiContext.m_GuiContext));
        }
        TN_PROFILE_COUNTER("Lua.Mem (Kb)", (uint32_t)memory);
    }

    // Runs after the flip and does nothing without a recorder. The count rises on skipped and
    // failed frames too, so a period of 3 records frames 0, 3 and 6.
    static void RecordFrame(Engine* engine)
    {
        RecordData& record = engine->m_RecordData;
        if (!record.m_Recorder)
            return;
        // Period 0 records every frame; testing it first avoids a modulo by zero.
        if (record.m_FramePeriod == 0 || record.m_FrameCount % record.m_FramePeriod == 0)
        {
            const uint32_t width = tnGraphics::GetWidth(engine->m_GraphicsContext);
            const uint32_t height = tnGraphics::GetHeight(engine->m_GraphicsContext);
            const uint32_t size = width * height * 4;
            tnGraphics::ReadPixels(engine->m_GraphicsContext, record.m_Buffer, size);
            tnRecord::Result r = tnRecord::RecordFrame(record.m_Recorder, record.m_Buffer, size, 0);
            if (r != tnRecord::RESULT_OK)
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Error while recoding frame (%d)", (int)r);
        }
        ++record.m_FrameCount;
    }

    // Steps 13 to 16: input, the update, rendering unless the window is
    // iconified, post-update and the system messages, inside the "Sim" scope.
    static void Simulate(Engine* engine, float dt, bool iconified)
    {
        // Input goes out before the collection update, so the update already works with this
        // frame's actions.
        if (engine->m_GameInputBinding)
        {
            tnInput::UpdateBinding(engine->m_GameInputBinding, dt);
            uint32_t count = CollectInputActions(engine->m_InputActions, engine->m_GameInputBinding, GetInputScale(engine));
            if (count > 0 && engine->m_MainCollection)
                tnGameObject::DispatchInput(engine->m_MainCollection, engine->m_InputActions.Begin(), count);
        }

        tnGameObject::UpdateContext update_context;
        update_context.m_DT = dt;
        if (engine->m_MainCollection)
            tnGameObject::Update(engine->m_MainCollection, &update_context);

        tnGraphics::HContext graphics = engine->m_GraphicsContext;
        // An iconified window gets here only with m_RunWhileIconified set; it skips drawing, while
        // the update above and the clean-up below still run.
        if (!iconified)
        {
            tnExtension::Params params;
            params.m_ConfigFile = engine->m_Config;
            params.m_L = RenderHookLuaState(engine);
            tnExtension::PreRender(&params);

            tnRender::RenderContext* render = engine->m_RenderContext;
            // The collection and the render script instance run while the list is open; drawing
            // waits until RenderListEnd has closed it.
            tnRender::RenderListBegin(render);
            if (engine->m_MainCollection)
                tnGameObject::Render(engine->m_MainCollection);
            if (engine->m_RenderPrototype)
                tnRender::DispatchRenderScriptInstance(engine->m_RenderPrototype->m_Instance);
            tnRender::RenderListEnd(render);

            tnGraphics::BeginFrame(graphics);
            if (engine->m_RenderPrototype)
            {
                tnRender::UpdateRenderScriptInstance(engine->m_RenderPrototype->m_Instance, dt);
            }
            else
            {
                // Without a render prototype, the whole window is cleared and the list drawn
                // directly. The colour is unpacked from the lowest byte up: 0x11223344 passes
                // 0x44, 0x33, 0x22, 0x11.
                const uint32_t clear = engine->m_ClearColor;
                tnGraphics::SetViewport(graphics, 0, 0, (int32_t)tnGraphics::GetWindowWidth(graphics),
                                        (int32_t)tnGraphics::GetWindowHeight(graphics));
                tnGraphics::Clear(graphics,
                                  tnGraphics::BUFFER_TYPE_COLOR_BIT | tnGraphics::BUFFER_TYPE_DEPTH_BIT | tnGraphics::BUFFER_TYPE_STENCIL_BIT,
                                  clear & 0xff, (clear >> 8) & 0xff, (clear >> 16) & 0xff, (clear >> 24) & 0xff, 1.0f, 0);
                tnRender::DrawRenderList(render, 0, 0);
            }
        }

        if (engine->m_MainCollection)
            tnGameObject::PostUpdate(engine->m_MainCollection);
        tnGameObject::PostUpdateRegister(engine->m_Register);
        // Must follow the drawing above, which still needs this frame's render objects.
        tnRender::ClearRenderObjects(engine->m_RenderContext);
        // Handled last, so an exit or reboot request lets this frame finish. The handler casts its
        // user data back to Engine, so the engine itself must be passed.
        tnMessage::Dispatch(engine->m_SystemSocket, DispatchSystemMessage, engine);
    }

    // Runs one frame and leaves its outcome in m_Alive, m_ExitCode and m_RunResult, which are
    // reset on entry and then changed by the quit checks or by system messages.
    void Step(Engine* engine)
    {
        engine->m_Alive = true;
        engine->m_ExitCode = 0;
        engine->m_RunResult = 0;

        const Clock& clock = engine->m_Clock;
        // Copied once, so a message that changes the frequency during this frame takes effect on
        // the next. It must not be 0 because of the divisions below; 60 gives a period of 16666.
        const uint32_t frequency = engine->m_UpdateFrequency;
        const uint32_t period = 1000000 / frequency;
        const float fixed_dt = 1.0f / (float)frequency;
        const uint64_t last_flip_end = engine->m_PreviousFlipEnd;
        const uint64_t now = Now(clock);

        float dt = fixed_dt;
        // The comparison keeps the unsigned subtraction from wrapping if the clock has not
        // advanced; the fixed step is used then. A measured step is capped at 25 fixed ones, about
        // 0.417 s at 60 Hz.
        if (engine->m_UseVariableDt && now > engine->m_PreviousFrameTime)
        {
            const float measured = (float)(now - engine->m_PreviousFrameTime) * 0.000001f;
            dt = measured < 25.0f * fixed_dt ? measured : 25.0f * fixed_dt;
        }
        // Drops the long gap left by a pause. With the cap above, a variable step can exceed 0.5
        // only at frequencies below 50.
        if (engine->m_WasIconified && !engine->m_RunWhileIconified && dt > 0.5f)
            dt = fixed_dt;
        engine->m_PreviousFrameTime = now;

        tnGraphics::HContext graphics = engine->m_GraphicsContext;
        if (tnGraphics::GetWindowState(graphics, tnGraphics::WINDOW_STATE_ICONIFIED))
        {
            // Sound is paused once, on the change to iconified, not on each iconified frame.
            if (!engine->m_WasIconified)
            {
                engine->m_WasIconified = true;
                if (!engine->m_RunWhileIconified)
                    tnSound::SetThreadPaused(true);
            }
            if (!engine->m_RunWhileIconified)
            {
                // Window events are still processed while paused; otherwise the window's return
                // would go unnoticed.
                tnHID::Update(engine->m_HidContext);
                clock.m_Sleep(clock.m_UserData, ICONIFIED_SLEEP);
                const uint64_t after = Now(clock);
                // Sets the previous frame time one fixed step back, so the first variable step
                // after the pause is not measured from before it. The test against back avoids an
                // unsigned wrap near clock zero.
                const uint64_t back = (uint64_t)(fixed_dt * 1000000.0f);
                engine->m_PreviousFrameTime = after > back ? after - back : 0;
                // Leaves before a profile frame is taken, so there is none to release.
                return;
            }
        }
        else if (engine->m_WasIconified)
        {
            engine->m_WasIconified = false;
            tnSound::SetThreadPaused(false);
        }

        // Paired with ReleaseFrame at the end. The inner block closes the "Frame" scope before the
        // profile is released.
        tnProfile::Profile* profile = tnProfile::NextFrame();
        {
            TN_PROFILE("Engine", "Frame");
            bool quit = false;
            bool iconified = false;
            {
                TN_PROFILE("Engine", "Sim");
                tnLiveUpdate::Update();
                tnResource::DispatchFactoryMessages(engine->m_Factory);
                tnHID::Update(engine->m_HidContext);

                // Window events were last processed just now: the state holds
                // until the flip (each query asks the window system).
                iconified = tnGraphics::GetWindowState(graphics, tnGraphics::WINDOW_STATE_ICONIFIED) != 0;
                // The window may have been iconified by the HID update just above, after the first
                // check. Without m_RunWhileIconified the rest of the frame, flip included, is then
                // skipped.
                if (engine->m_RunWhileIconified || !iconified)
                {
                    StepScriptContexts(engine);
                    tnSound::Update();
                    // Escape counts only with m_QuitOnEsc; a closed window quits regardless.
                    // Either way the simulation is skipped and m_RunResult stays 0.
                    quit = (engine->m_QuitOnEsc && EscapePressed(engine)) ||
                           !tnGraphics::GetWindowState(graphics, tnGraphics::WINDOW_STATE_OPENED);
                    if (quit)
                        engine->m_Alive = false;
                    else
                        Simulate(engine, dt, iconified);
                }
            }
            // Only the quit checks skip this part; an Exit or Reboot message clears m_Alive but
            // leaves quit false, so that frame is still flipped.
            if ((engine->m_RunWhileIconified || !iconified) && !quit)
            {
                AddLuaCounters(engine);
                if (tnLib::DebugEnabled())
                {
                    fflush(stdout);
                    fflush(stderr);
                }
                if (engine->m_EngineService)
                    tnEngineService::Update(engine->m_EngineService, profile);
                tnEngineService::RenderProfile(profile, graphics, engine->m_RenderContext, engine->m_SystemFont);

                if (!iconified)
                {
                    tnExtension::Params params;
                    params.m_ConfigFile = engine->m_Config;
                    params.m_L = RenderHookLuaState(engine);
                    tnExtension::PostRender(&params);
                }

                // Waits right before the flip, so the work done so far counts against the period.
                // Variable time steps are not paced here.
                if (engine->m_UseSoftwareVsync && !engine->m_UseVariableDt)
                    WaitForSoftwareVsync(clock, period, engine->m_FlipTime, last_flip_end, Now(clock));

                const uint64_t flip_start = Now(clock);
                tnGraphics::Flip(graphics);
                const uint64_t flip_end = Now(clock);
                // Both values feed the wait of the next frame: the end time marks its start and
                // the duration is its flip estimate.
                engine->m_PreviousFlipEnd = flip_end;
                engine->m_FlipTime = flip_end - flip_start;

                RecordFrame(engine);
            }
        }
        tnProfile::ReleaseFrame(profile);
    }
}
