// The Lua call stack in a crash record: "Lua Callstack:\n", then one line per
// frame of the shared Lua state, within the room the record has left.
#include "engine/engine_crash.h"

#include "engine/engine_private.h"
#include "script/script.h"

namespace tnEngine
{
    static const char HEADING[] = "Lua Callstack:\n";
    static const char SKIPPED[] = "  ...\n";

    struct CallstackText
    {
        char*    m_End;
        uint32_t m_Room; // bytes left, terminator included
    };

    static void Append(CallstackText* text, const char* part)
    {
        while (*part && text->m_Room > 1)
        {
            *text->m_End++ = *part++;
            --text->m_Room;
        }
        if (text->m_Room)
            *text->m_End = 0;
    }

    static void WriteFrame(void* user_data, const lua_Debug* frame)
    {
        CallstackText* text = (CallstackText*)user_data;
        if (!frame)
        {
            Append(text, SKIPPED);
            return;
        }
        // A frame that does not fit ends the text.
        uint32_t n = tnScript::FormatStackFrame(frame, text->m_End, text->m_Room);
        text->m_End += n;
        text->m_Room -= n;
    }

    void AppendLuaCallstack(void* user_data, char* text_end, uint32_t room)
    {
        Engine* engine = (Engine*)user_data;
        if (!engine || !engine->m_SharedScriptContext || room == 0)
            return;
        lua_State* L = tnScript::GetContextLuaState(engine->m_SharedScriptContext);
        CallstackText text = { text_end, room };
        Append(&text, HEADING);
        // From the caller of the running function; what lies on the stack
        // then is no traceback's arguments.
        tnScript::WalkStackLevels(L, 1, "Sln", WriteFrame, &text);
    }
}
