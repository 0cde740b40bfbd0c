// The "@system" socket's handler: exit and reboot requests, frame pacing,
// hiding the window, running a Lua module in every script context, the
// profile and physics-debug toggles and frame recording.
#include <stdlib.h>
#include <string.h>

#include "engine/engine_private.h"
#include "engine/engine_tdf.h"
#include "gameobject/gameobject_script.h"
#include "script/system_tdf.h"
#include "tdf/tdf.h"
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"
#include "tlib/tlib.h"

namespace tnEngine
{
    static const char LOG_DOMAIN[] = "ENGINE";
    static const char SYSTEM_SOCKET[] = "@system";
    static const char ENGINE_NAME[] = "tnengine";

    // Substitutes an empty string for a null name, since the result is printed with %s.
    static const char* SenderSocketName(const tnMessage::Message* message)
    {
        const char* name = tnMessage::GetSocketName(message->m_Sender.m_Socket);
        return name ? name : "";
    }

    // Nulls each slot after freeing it, so calling this again, or with slots never filled, is
    // harmless.
    static void FreeRebootArgs(Engine* engine)
    {
        for (uint32_t i = 0; i < MAX_REBOOT_ARGS; ++i)
        {
            free(engine->m_RebootArgs[i]);
            engine->m_RebootArgs[i] = 0;
        }
        engine->m_RebootArgCount = 0;
    }

    // Stores the program name and up to six arguments as the next run's argument list, then ends
    // this run with result 1. The first null or empty argument ends the list: "a", "", "c" gives a
    // count of 2. With all six set, seven slots are used, so MAX_REBOOT_ARGS must be at least 7.
    static void Reboot(Engine* engine, const tnSystemTDF::Reboot* reboot)
    {
        // A second reboot of the frame replaces the first one's arguments.
        FreeRebootArgs(engine);
        const char* args[] = {reboot->m_Arg1, reboot->m_Arg2, reboot->m_Arg3, reboot->m_Arg4, reboot->m_Arg5, reboot->m_Arg6};
        // Copies are made because the argument strings belong to the message, while the list must
        // outlive its dispatch.
        engine->m_RebootArgs[0] = strdup(ENGINE_NAME);
        int32_t count = 1;
        for (const char* arg : args)
        {
            if (!arg || !arg[0])
                break;
            engine->m_RebootArgs[count++] = strdup(arg);
        }
        engine->m_RebootArgCount = count;
        engine->m_Alive = false;
        engine->m_RunResult = 1;
    }

    // Creates the recorder first and swaps it in only on success. The null tnRecord::New reports
    // an error, so with it this ends at the log line.
    static void StartRecord(Engine* engine, const tnSystemTDF::StartRecord* start)
    {
        RecordData& record = engine->m_RecordData;
        record.m_FramePeriod = (uint32_t)start->m_FramePeriod;
        tnRecord::RecordParams params;
        params.m_Width = tnGraphics::GetWidth(engine->m_GraphicsContext);
        params.m_Height = tnGraphics::GetHeight(engine->m_GraphicsContext);
        params.m_Filename = start->m_FileName;
        params.m_Fps = (uint32_t)start->m_Fps;
        tnRecord::HRecorder recorder = 0;
        tnRecord::Result r = tnRecord::New(&params, &recorder);
        // Returns before the running recorder and its buffer are touched, so a failed start does
        // not free them.
        if (r != tnRecord::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Unable to start recording (%d)", (int)r);
            return;
        }
        // A recording already running is replaced.
        if (record.m_Recorder)
            tnRecord::Delete(record.m_Recorder);
        free(record.m_Buffer);
        record.m_Recorder = recorder;
        // Four bytes per pixel, as RecordFrame reads them: 1280 by 720 needs 3686400 bytes. The
        // cast makes the product size_t from the first factor on.
        record.m_Buffer = (uint8_t*)malloc((size_t)params.m_Width * params.m_Height * 4);
        record.m_FrameCount = 0;
    }

    static void StopRecord(Engine* engine)
    {
        RecordData& record = engine->m_RecordData;
        if (!record.m_Recorder)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "No recording in progress");
            return;
        }
        tnRecord::Delete(record.m_Recorder);
        free(record.m_Buffer);
        // A null recorder turns RecordFrame into a no-op, and a null buffer makes the free in a
        // later StartRecord harmless.
        record.m_Recorder = 0;
        record.m_Buffer = 0;
    }

    // Applies a swap interval, with negative values taken as 0; ignored while the time step is
    // variable. Software pacing takes over when vsync is off in the engine or the interval is 0.
    static void SetVsync(Engine* engine, int32_t swap_interval)
    {
        if (engine->m_UseVariableDt)
            return;
        const uint32_t s = swap_interval < 0 ? 0 : (uint32_t)swap_interval;
        engine->m_UseSoftwareVsync = engine->m_UseVsync == 0 || s == 0;
        // Showing each frame for s refreshes lowers the update rate to match: 60 with an interval
        // of 2 becomes 30.
        if (engine->m_UseVsync == 1 && s > 0)
            engine->m_UpdateFrequency /= s;
        // An interval above the frequency divides down to 0, which Step would then divide by.
        if (engine->m_UpdateFrequency < 1)
            engine->m_UpdateFrequency = 1;
        tnGraphics::SetSwapInterval(engine->m_GraphicsContext, s);
    }

    // A shared context needs the module once; separate contexts each load it for themselves, and
    // missing ones are passed over.
    static void RunScript(Engine* engine, const tnEngineTDF::RunScript* run_script)
    {
        if (engine->m_SharedScriptContext)
        {
            tnGameObject::LoadModule(engine->m_Factory, engine->m_SharedScriptContext, &run_script->m_Module);
            return;
        }
        tnScript::Context* contexts[] = {engine->m_GOScriptContext, engine->m_GuiScriptContext, engine->m_RenderScriptContext};
        for (tnScript::Context* context : contexts)
        {
            if (context)
                tnGameObject::LoadModule(engine->m_Factory, context, &run_script->m_Module);
        }
    }

    // Message types are told apart by comparing descriptor addresses, not names. Simulate calls
    // this near the end of the frame, so what it sets is seen by the rest of Step or by the next
    // one.
    void DispatchSystemMessage(tnMessage::Message* message, void* user_data)
    {
        Engine* engine = (Engine*)user_data;
        // The descriptor travels in the message as an integer; zero marks a message without one,
        // which is logged and dropped.
        const tnTDF::MessageDesc* desc = (const tnTDF::MessageDesc*)(uintptr_t)message->m_Descriptor;
        if (!desc)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                         "Only system messages can be sent to the '%s' socket. Message sent from: %s:%s#%s", SYSTEM_SOCKET,
                         SenderSocketName(message), tnHashReverseSafe64(message->m_Sender.m_Path),
                         tnHashReverseSafe64(message->m_Sender.m_Fragment));
            return;
        }
        void* data = message->m_Data;
        // Must come before the handlers, which read string pointers such as m_Arg1 and m_FileName
        // straight from the data.
        tnTDF::RebasePointers(desc, data);

        if (desc == tnSystemTDF::Exit::m_TDFDescriptor)
        {
            engine->m_ExitCode = ((const tnSystemTDF::Exit*)data)->m_Code;
            engine->m_Alive = false;
            // Differs from the 1 set by Reboot and the 0 left when the window is closed. If both
            // requests arrive in one dispatch, the later one sets the result.
            engine->m_RunResult = -1;
        }
        else if (desc == tnSystemTDF::Reboot::m_TDFDescriptor)
        {
            Reboot(engine, (const tnSystemTDF::Reboot*)data);
        }
        else if (desc == tnSystemTDF::ToggleProfile::m_TDFDescriptor)
        {
            tnEngineService::ToggleProfile();
        }
        else if (desc == tnSystemTDF::TogglePhysicsDebug::m_TDFDescriptor)
        {
            // Without debug mode the message is accepted but changes nothing.
            if (tnLib::DebugEnabled())
                engine->m_CollisionObjectContext.m_Debug = !engine->m_CollisionObjectContext.m_Debug;
        }
        else if (desc == tnSystemTDF::StartRecord::m_TDFDescriptor)
        {
            StartRecord(engine, (const tnSystemTDF::StartRecord*)data);
        }
        else if (desc == tnSystemTDF::StopRecord::m_TDFDescriptor)
        {
            StopRecord(engine);
        }
        else if (desc == tnSystemTDF::SetUpdateFrequency::m_TDFDescriptor)
        {
            const uint32_t frequency = (uint32_t)((const tnSystemTDF::SetUpdateFrequency*)data)->m_Frequency;
            // Zero is raised to 1 because Step divides by the frequency; the service is given the
            // corrected value.
            engine->m_UpdateFrequency = frequency == 0 ? 1 : frequency;
            tnEngineService::SetUpdateFrequency(engine->m_UpdateFrequency);
        }
        else if (desc == tnEngineTDF::HideApp::m_TDFDescriptor)
        {
            tnGraphics::IconifyWindow(engine->m_GraphicsContext);
        }
        else if (desc == tnSystemTDF::SetVsync::m_TDFDescriptor)
        {
            SetVsync(engine, ((const tnSystemTDF::SetVsync*)data)->m_SwapInterval);
        }
        else if (desc == tnEngineTDF::RunScript::m_TDFDescriptor)
        {
            RunScript(engine, (const tnEngineTDF::RunScript*)data);
        }
        else
        {
            // Reached with a valid descriptor that matches none of the types above, so its name
            // can be logged.
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Unknown system message '%s' sent to socket '%s' from %s:%s#%s.",
                         desc->m_Name, SYSTEM_SOCKET, SenderSocketName(message), tnHashReverseSafe64(message->m_Sender.m_Path),
                         tnHashReverseSafe64(message->m_Sender.m_Fragment));
        }
    }
}
