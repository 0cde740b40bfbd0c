// tnrenderrun SCRIPT [FRAMES]: runs a compiled render script (a lua_source
// message) as the engine's frame does: a window with the graphics and render
// contexts, a script context with the core modules, one render script
// instance, its init, then FRAMES frames (1 by default) of "@render" dispatch
// and update, with debug mode on and the log on stderr. Exits 0 only when the
// script loaded and no Lua error was raised.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tnsdk/tlib/assert.h>
#include "graphics/graphics.h"
#include "render/render.h"
#include "render/render_script.h"
#include "render_debug_shaders.h"
#include "script/lua_tdf.h"
#include "script/script.h"
#include "tdf/tdf.h"
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"
#include "tlib/tlib.h"

namespace
{
    // Drives one render script from loading to teardown and turns what was logged into an exit
    // code. main loads the message, opens the graphics, script and render contexts in that order,
    // runs the frames and then releases everything in roughly the reverse order. Script errors are
    // not followed through return values: OnLogLine counts them in a LogState on main's stack, and
    // the final return reads that count.
    const float FRAME_TIME = 1.0f / 60.0f;

    struct LogState
    {
        uint32_t m_LuaErrors;
    };

    // Every line to stderr; Lua errors and failed loads are counted.
    void OnLogLine(void* user_data, const char* line)
    {
        LogState* state = (LogState*)user_data;
        fputs(line, stderr);
        // The lengths cover exactly the prefixes, 13 and 35 characters. Other lines starting with
        // "ERROR:RENDER:" are printed but do not affect the exit code.
        if (strncmp(line, "ERROR:SCRIPT:", 13) == 0 || strncmp(line, "ERROR:RENDER: Error running script:", 35) == 0)
            ++state->m_LuaErrors;
    }

    // Accepts a whole decimal number up to 1000000 and writes the output only on success. "12x"
    // fails because parsing stops at the x, "" because nothing was parsed, and "-1" because
    // strtoul wraps it to a huge value. "0" is valid and runs init without any frame.
    bool ParseFrames(const char* text, uint32_t* frames)
    {
        char* end = 0;
        unsigned long value = strtoul(text, &end, 10);
        if (end == text || *end != 0 || value > 1000000)
            return false;
        *frames = (uint32_t)value;
        return true;
    }
}

int main(int argc, char** argv)
{
    uint32_t frames = 1;
    // The frame count is parsed only when a third argument exists; otherwise the default of 1
    // stays. Usage errors exit with 2, later failures with 1.
    if (argc < 2 || argc > 3 || (argc == 3 && !ParseFrames(argv[2], &frames)))
    {
        fprintf(stderr, "usage: tnrenderrun SCRIPT [FRAMES]\n");
        return 2;
    }

    tnLib::SetDebugEnabled(true);
    tnHashEnableReverseHash(true);
    LogState log_state = {0};
    // Installed before the script is loaded, so that lines logged during setup are printed and
    // counted too.
    tnLog::SetCallback(OnLogLine, &log_state);
    tnTDF::BuildDescriptorRegistry();

    tnLuaTDF::LuaSource* source = 0;
    if (tnTDF::LoadMessageFromFile(argv[1], tnLuaTDF::LuaSource::m_TDFDescriptor, (void**)&source) != tnTDF::RESULT_OK)
    {
        fprintf(stderr, "tnrenderrun: cannot load %s\n", argv[1]);
        return 1;
    }

    if (!tnGraphics::Initialize())
    {
        fprintf(stderr, "tnrenderrun: Could not initialize graphics.\n");
        return 1;
    }
    tnGraphics::HContext graphics = tnGraphics::NewContext(tnGraphics::ContextParams());
    tnGraphics::WindowParams window_params;
    window_params.m_Title = "tnrenderrun";
    if (graphics == 0 || tnGraphics::OpenWindow(graphics, window_params) != tnGraphics::WINDOW_RESULT_OK)
    {
        fprintf(stderr, "tnrenderrun: cannot open a window\n");
        return 1;
    }

    tnScript::Context* script_context = tnScript::CreateContext(0, 0, false);
    TN_ASSERT(script_context);
    tnScript::InitContext(script_context);

    tnRender::RenderContextParams params;
    params.m_ScriptContext = script_context;
    params.m_MaxRenderObjects = 1024;
    params.m_MaxCharacters = 8192;
    params.m_MaxDebugVertexCount = 10000;
    params.m_VertexShaderDesc = RENDER_DEBUG_VP;
    params.m_VertexShaderDescSize = RENDER_DEBUG_VP_SIZE;
    params.m_FragmentShaderDesc = RENDER_DEBUG_FP;
    params.m_FragmentShaderDescSize = RENDER_DEBUG_FP_SIZE;
    tnRender::RenderContext* render = tnRender::NewRenderContext(graphics, params);

    bool ran = false;
    tnRender::RenderScript* script = tnRender::NewRenderScript(render, source);
    if (script)
    {
        tnRender::RenderScriptInstance* instance = tnRender::NewRenderScriptInstance(render, script);
        tnRender::InitRenderScriptInstance(instance);
        // Nothing here looks at the outcome of init, so the frames run even after an error in it;
        // the log count still makes the exit code 1.
        for (uint32_t frame = 0; frame < frames; ++frame)
        {
            tnScript::StepContext(script_context);
            tnRender::RenderListBegin(render);
            tnRender::DispatchRenderScriptInstance(instance);
            tnRender::RenderListEnd(render);
            // The script always sees a step of 1/60 second, however long the frame really took.
            // Messages were dispatched just before, so their effects are visible to this update.
            tnRender::UpdateRenderScriptInstance(instance, FRAME_TIME);
            tnRender::ClearRenderObjects(render);
            tnGraphics::Flip(graphics);
        }
        // The instance points to its script, so it goes first.
        tnRender::DeleteRenderScriptInstance(instance);
        tnRender::DeleteRenderScript(render, script);
        ran = true;
    }

    // Reached with or without a script. The render context was given the script context, so it is
    // deleted before that one is shut down.
    tnRender::DeleteRenderContext(render);
    tnScript::ShutdownContext(script_context);
    tnScript::DestroyContext(script_context);
    tnGraphics::CloseWindow(graphics);
    tnGraphics::DeleteContext(graphics);
    tnGraphics::Finalize();
    tnTDF::FreeLoadedMessage(source);
    tnLog::SetCallback(0, 0);
    return ran && log_state.m_LuaErrors == 0 ? 0 : 1;
}
