// Script contexts and their Lua state, protected calls with tracebacks, the
// engine's print, pprint and random, stack checks and module registrations.
#include "script/script.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <limits.h>
#include <string.h>

#include <tnsdk/tlib/assert.h>
#include "tlib/core/dstrings.h"
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"
#include "tlib/codec/pprint.h"
#include "tlib/diag/profile.h"

#include "script/script_private.h"

// Builds a Lua state together with its Context, fills it from the registered modules, and runs
// script calls so that their errors end up in the log. CreateContext makes the state and routes C
// function calls through CallCFunction; InitContext then opens libraries and modules, publishes
// the context in the globals and runs the init hooks; ShutdownContext gives up the registry
// references; DestroyContext closes the state last. ProtectedCall puts a cached handler under the
// function, the handler turns an error into a table with a traceback, and ReportCallError unpacks
// that table for the log and the script's own error handler. The list of module registrations is
// shared by all contexts, while the chain of stack check frames belongs to a thread.
extern "C" int luaopen_socket_core(lua_State* L);

namespace tnScript
{
    // Stored under this text and under its hash by InitContext, through SetNamedGlobal.
    static const char CONTEXT_NAME[] = "__script_context";

    // The numeric twin of CONTEXT_NAME: GetScriptContext looks the context up by this number, so
    // it must be the same hash that SetNamedGlobal computes.
    static const uint32_t CONTEXT_KEY = tnHashString32(CONTEXT_NAME);

    // print joins into this many bytes; pprint writes into one byte less.
    static const uint32_t PRINT_BUFFER_SIZE = 3968;
    // Includes the terminator. A frame that does not fit in what is left is dropped whole, not
    // cut.
    static const uint32_t TRACEBACK_BUFFER_SIZE = 1024;
    // Frames shown before and after the gap of a long traceback.
    static const int TRACEBACK_LEVELS_FIRST = 12;
    static const int TRACEBACK_LEVELS_LAST = 10;

    // Constant-initialised, so static registrations in any order find it ready.
    static ModuleRegistration* g_FirstModule = 0;

    // ---- Stack checks ----

    // One per Lua C function call in progress. A check inside the call records
    // a mismatch here instead of asserting, because its destructor also runs
    // while a Lua error unwinds the call; only a normal return acts on it.
    // The other fields are only set with m_Filename.
    struct StackCheckFrame
    {
        // The frame of the enclosing C function call on this thread, null for the outermost;
        // restored when the inner call ends.
        StackCheckFrame* m_Previous;
        // Null until a check in this call fails, so it doubles as the "mismatch recorded" flag.
        const char*      m_Filename;
        int              m_Linenumber;
        int              m_Expected;
        int              m_Actual;
    };

    // Initial-exec: the script runtime is only linked into executables, and
    // the wrapper then reads the thread's frame without a call.
    static __thread StackCheckFrame* g_StackCheckFrame __attribute__((tls_model("initial-exec"))) = 0;

    // Logs before asserting, so the place of the failed check is in the log even when the assert
    // stops the program.
    static void ReportUnbalanced(const char* filename, int linenumber, int expected, int actual)
    {
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "SCRIPT", "%s:%d: LuaStackCheck: Unbalanced Lua stack, expected (%d), actual (%d)",
                     filename, linenumber, expected, actual);
        TN_ASSERT(expected == actual);
    }

    // Links a frame into the thread's chain for as long as the scope lives. Nested calls make the
    // chain a stack: C function A calling Lua that calls C function B gives B's frame on top with
    // A's below it.
    struct StackCheckFrameScope
    {
        StackCheckFrameScope()
        {
            m_Frame.m_Previous = g_StackCheckFrame;
            m_Frame.m_Filename = 0;
            g_StackCheckFrame = &m_Frame;
        }
        // Also runs when a Lua error unwinds past the call.
        ~StackCheckFrameScope()
        {
            g_StackCheckFrame = m_Frame.m_Previous;
        }
        // Lives in the C stack frame of CallCFunction, so linking it costs no allocation.
        StackCheckFrame m_Frame;
    };

    // Out of line, so that the wrapper keeps no registers for it.
    static __attribute__((noinline, cold)) void ReportFrame(const StackCheckFrame& frame)
    {
        ReportUnbalanced(frame.m_Filename, frame.m_Linenumber, frame.m_Expected, frame.m_Actual);
    }

    // Every Lua C function of a context is called through here.
    static int CallCFunction(lua_State* L, lua_CFunction function)
    {
        StackCheckFrameScope scope;
        int result = function(L);
        // The function's own locals are destroyed by now, so any mismatch its checks found is
        // already in the frame. When the function raises instead, this line is not reached and the
        // record goes away with the frame.
        if (__builtin_expect(scope.m_Frame.m_Filename != 0, 0))
            ReportFrame(scope.m_Frame);
        return result;
    }

    // Reports a declared difference that would take away more values than the stack holds: with
    // m_Top 2 and m_Diff -3 the call would have to end with -1 values.
    void LuaStackCheck::ReportBadDiff()
    {
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "SCRIPT", "%s:%d: LuaStackCheck: m_Diff >= -m_Top == false (m_Diff: %d, m_Top: %d)",
                     m_Filename, m_Linenumber, m_Diff, m_Top);
        TN_ASSERT(m_Diff >= -m_Top);
    }

    // The C function call in progress is the one the check was made in:
    // calls made since have returned or unwound.
    void LuaStackCheck::ReportMismatch()
    {
        // For math.random(1, 6) the check starts with two arguments on the stack and declares a
        // difference of 1, so 3 is expected here.
        const int expected = m_Top + m_Diff;
        const int actual = lua_gettop(m_L);
        StackCheckFrame* frame = g_StackCheckFrame;
        if (frame)
        {
            // The first mismatch in a call wins; later ones are left out because they may only
            // follow from it.
            if (!frame->m_Filename)
            {
                frame->m_Filename = m_Filename;
                frame->m_Linenumber = m_Linenumber;
                frame->m_Expected = expected;
                frame->m_Actual = actual;
            }
            return;
        }
        // With no C function call in progress on this thread there is no later point to defer to,
        // so the mismatch is reported at once.
        ReportUnbalanced(m_Filename, m_Linenumber, expected, actual);
    }

    // Compares against the given difference instead of m_Diff, and reports directly instead of
    // recording in the frame.
    void LuaStackCheck::Verify(int diff)
    {
        int expected = m_Top + diff;
        int actual = lua_gettop(m_L);
        if (expected != actual)
            ReportUnbalanced(m_Filename, m_Linenumber, expected, actual);
    }

    // Raises a Lua error from inside a checked function. The stack must be back at the height it
    // had when the check was made, so callers pop their temporaries first. It does not return; the
    // int result only lets a caller write "return lua_stack_check.RaiseError(...)".
    int LuaStackCheck::RaiseError(const char* format, ...)
    {
        Verify(0);
        // The message pushed below changes the height, so the declared difference no longer
        // applies.
        m_Diff = DISARMED;

        // Longer messages are cut to 2047 characters. The text can live on the C stack because
        // lua_pushstring copies it before the error is raised.
        char message[2048];
        va_list args;
        va_start(args, format);
        vsnprintf(message, sizeof(message), format, args);
        va_end(args);

        // Level 1 is the caller of the running C function, so the message starts with the script
        // position that made the bad call; the prefix is empty when that position is unknown.
        luaL_where(m_L, 1);
        lua_pushstring(m_L, message);
        lua_concat(m_L, 2);
        return lua_error(m_L);
    }

    // ---- Module registrations ----

    void RegisterModule(ModuleRegistration* registration)
    {
        // Links at the front, so the list holds the latest registration first. The object itself
        // becomes the list node and must stay alive as long as contexts are made or destroyed.
        registration->m_Next = g_FirstModule;
        g_FirstModule = registration;
    }

    // The registrations by order; equal orders keep list order.
    static void GetSortedModules(tnArray<ModuleRegistration*>& modules)
    {
        // Counted first so that the array gets its full size before the pushes below.
        uint32_t count = 0;
        for (ModuleRegistration* r = g_FirstModule; r; r = r->m_Next)
            ++count;
        modules.SetCapacity(count);
        for (ModuleRegistration* r = g_FirstModule; r; r = r->m_Next)
        {
            modules.Push(r);
            // Insertion sort while pushing: orders 30, 10, 20 become 30, then 10 30, then 10 20
            // 30. The strict comparison is what keeps equal orders in list order.
            for (uint32_t i = modules.Size() - 1; i > 0 && modules[i - 1]->m_Order > modules[i]->m_Order; --i)
            {
                ModuleRegistration* tmp = modules[i - 1];
                modules[i - 1] = modules[i];
                modules[i] = tmp;
            }
        }
    }

    static void OpenSocket(lua_State* L)
    {
        lua_getglobal(L, "package");
        // Kept as an absolute index, since the values pushed below would shift a relative one.
        int package = lua_gettop(L);

        lua_getfield(L, package, "preload");
        if (lua_istable(L, -1))
        {
            // Lets a plain require of "socket.core" find the opener even when package.loaded has
            // no entry for it.
            lua_pushcfunction(L, luaopen_socket_core);
            lua_setfield(L, -2, "socket.core");
        }
        lua_pop(L, 1);

        // The opener only returns its table: publishing it is ours to do.
        lua_pushcfunction(L, luaopen_socket_core);
        lua_pushstring(L, "socket.core");
        lua_call(L, 1, 1);
        lua_getfield(L, package, "loaded");
        if (lua_istable(L, -1))
        {
            // The module table is below the "loaded" table here, hence -2. Both names share one
            // table, as does the global set below.
            lua_pushvalue(L, -2);
            lua_setfield(L, -2, "socket.core");
            lua_pushvalue(L, -2);
            lua_setfield(L, -2, "socket");
        }
        lua_pop(L, 1);
        lua_setglobal(L, "socket");
        lua_pop(L, 1);
    }

    static void OpenBit(lua_State* L)
    {
        lua_pushcfunction(L, luaopen_bit);
        lua_pushstring(L, "bit");
        lua_call(L, 1, 1);
        // The returned table is not needed: LuaJIT's opener registers the library itself, unlike
        // the socket one.
        lua_pop(L, 1);
    }

    TN_SCRIPT_MODULE(Socket, "socket", MODULE_ORDER_SOCKET, OpenSocket, 0, 0);
    TN_SCRIPT_MODULE(Bit, "bit", MODULE_ORDER_BIT, OpenBit, 0, 0);

    // ---- print, pprint and random ----

    static int LuaPrint(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        int n = lua_gettop(L);
        // Looked up in the globals at each call, so a script that replaces tostring also changes
        // what print shows.
        lua_getglobal(L, "tostring");
        char buffer[PRINT_BUFFER_SIZE];
        // Makes the buffer an empty string, which the appends need and which print without
        // arguments logs as it is.
        buffer[0] = 0;
        for (int i = 1; i <= n; ++i)
        {
            // lua_call consumes the function, so a copy is called and the original stays for the
            // next argument.
            lua_pushvalue(L, -1);
            lua_pushvalue(L, i);
            lua_call(L, 1, 1);
            const char* text = lua_tostring(L, -1);
            if (!text)
            {
                // Drops tostring and its result, as RaiseError expects the stack at its starting
                // height.
                lua_pop(L, 2);
                return lua_stack_check.RaiseError("'tostring' must return a string to 'print'");
            }
            if (i > 1)
                tnStrAppend(buffer, "\t", sizeof(buffer));
            tnStrAppend(buffer, text, sizeof(buffer));
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        // Passed as an argument and not as the format, so percent signs in script text are printed
        // unchanged.
        tnLog::Write(tnLog::LOG_SEVERITY_USER, "SCRIPT", "%s", buffer);
        return 0;
    }

    // What one pprint call shares between all levels of PPrintTable's recursion.
    struct PPrintState
    {
        tnPPrint::Printer   m_Printer;
        // Tables on the path from the argument to the table being written.
        tnHashTable64<bool> m_Path;
        // Absolute stack index of the tostring function; it holds at any depth because the
        // recursion only pushes above it.
        int                 m_ToString;
    };

    // Pushes the tostring text of the value at index; raises for a non-string.
    static const char* PPrintToString(lua_State* L, PPrintState* state, int index)
    {
        // Made absolute before the pushes below move what a negative index refers to.
        index = AbsIndex(L, index);
        lua_pushvalue(L, state->m_ToString);
        lua_pushvalue(L, index);
        lua_call(L, 1, 1);
        const char* text = lua_tostring(L, -1);
        if (!text)
            luaL_error(L, "'tostring' must return a string to 'print'");
        // The text belongs to the string left on the stack, so callers print it first and pop it
        // afterwards.
        return text;
    }

    // Writes one table and calls itself for values that are tables. A table already on the path is
    // a cycle and is written as its address only, which is what ends the recursion.
    static void PPrintTable(lua_State* L, PPrintState* state, int index)
    {
        index = AbsIndex(L, index);
        tnPPrint::Printer* printer = &state->m_Printer;
        const void* table = lua_topointer(L, index);
        uint64_t key = (uint64_t)(uintptr_t)table;
        if (state->m_Path.Get(key))
        {
            tnPPrint::Printf(printer, "{ ... } --[[%p]]", table);
            return;
        }
        if (state->m_Path.Full())
        {
            // From a capacity of 0 this gives 20 entries in 6 buckets, then 60 in 20, then 140 in
            // 46, so deep nesting grows the table only a few times.
            uint32_t capacity = 2 * state->m_Path.Capacity() + 20;
            state->m_Path.SetCapacity(capacity / 3, capacity);
        }
        state->m_Path.Put(key, true);

        // Bounds the nesting: each level holds a key, a value and a text.
        luaL_checkstack(L, 4, "too many nested tables");
        lua_pushnil(L);
        // For an empty table lua_next pops the nil and pushes nothing, so that branch has nothing
        // to clean up.
        if (!lua_next(L, index))
        {
            tnPPrint::Printf(printer, "{ } --[[%p]]", table);
        }
        else
        {
            tnPPrint::Printf(printer, "{ --[[%p]]", table);
            tnPPrint::Indent(printer, 2);
            bool first = true;
            do
            {
                // The comma is written before an entry and not after it, so the last one has none:
                // {a = 1, b = 2} gives the head, a newline, "a = 1", a comma and newline, then "b
                // = 2".
                tnPPrint::Printf(printer, "%s\n", first ? "" : ",");
                first = false;
                // tostring gets a copy of the key. Calling lua_tostring on a numeric key itself
                // would turn it into a string in place and confuse the next lua_next.
                tnPPrint::Printf(printer, "%s = ", PPrintToString(L, state, -2));
                lua_pop(L, 1);
                int type = lua_type(L, -1);
                if (type == LUA_TTABLE)
                {
                    PPrintTable(L, state, -1);
                }
                else if (type == LUA_TSTRING)
                {
                    tnPPrint::Printf(printer, "\"%s\"", lua_tostring(L, -1));
                }
                else
                {
                    tnPPrint::Printf(printer, "%s", PPrintToString(L, state, -1));
                    lua_pop(L, 1);
                }
                // Drops the value and leaves the key, from which lua_next continues.
                lua_pop(L, 1);
            } while (lua_next(L, index));
            tnPPrint::Indent(printer, -2);
            tnPPrint::Printf(printer, "\n");
            tnPPrint::Printf(printer, "}");
        }
        // Only tables still being written count as a cycle: one referenced from two sibling fields
        // is written in full both times.
        state->m_Path.Erase(key);
    }

    static int LuaPPrint(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        int n = lua_gettop(L);
        lua_getglobal(L, "tostring");

        char buffer[PRINT_BUFFER_SIZE - 1];
        PPrintState state;
        tnPPrint::Init(&state.m_Printer, buffer, sizeof(buffer));
        state.m_ToString = lua_gettop(L);

        for (int i = 1; i <= n; ++i)
        {
            state.m_Path.Clear();
            const char* separator = i < n ? ",\n" : "";
            if (lua_type(L, i) == LUA_TTABLE)
            {
                // Starts a leading table on a line of its own, below the log prefix.
                if (i == 1)
                    tnPPrint::Printf(&state.m_Printer, "\n");
                PPrintTable(L, &state, i);
                tnPPrint::Printf(&state.m_Printer, "%s", separator);
            }
            else
            {
                tnPPrint::Printf(&state.m_Printer, "%s%s", PPrintToString(L, &state, i), separator);
                lua_pop(L, 1);
            }
        }
        lua_pop(L, 1);
        tnLog::Write(tnLog::LOG_SEVERITY_USER, "SCRIPT", "%s", buffer);
        return 0;
    }

    // Advances the seed by a linear congruential step, with unsigned wrap-around as the modulus,
    // and returns bits 16 to 30, so 0 to 32767. From seed 0 the new seed is 2531011 and the result
    // is 38.
    uint32_t RandomNext(uint32_t* seed)
    {
        *seed = *seed * 214013u + 2531011u;
        return (*seed >> 16) & 0x7fff;
    }

    static int LuaRandom(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        // Points at the context's m_RandomSeed, so random, randomseed and other users of that
        // address all share one sequence.
        uint32_t* seed = (uint32_t*)lua_touserdata(L, lua_upvalueindex(1));
        // At least 0 and below 1, the largest value being 32767 / 32768. The seed moves on before
        // the arguments are checked, so a call that raises uses up a number too.
        double r = (double)RandomNext(seed) / 32768.0;
        switch (lua_gettop(L))
        {
            case 0:
                lua_pushnumber(L, r);
                break;
            case 1:
            {
                int m = luaL_checkint(L, 1);
                luaL_argcheck(L, 1 <= m, 1, "interval is empty");
                // Gives 1 to m: with m = 6, r = 0.5 gives 4 and the largest r gives floor(5.9998)
                // + 1 = 6.
                lua_pushnumber(L, floor(r * m) + 1);
                break;
            }
            case 2:
            {
                int m = luaL_checkint(L, 1);
                int n = luaL_checkint(L, 2);
                // Both ends are included: for m = -2 and n = 2, r = 0.5 gives floor(2.5) - 2 = 0
                // and the largest r gives 2.
                luaL_argcheck(L, m <= n, 2, "interval is empty");
                // In doubles: n - m + 1 overflows an int for the widest intervals.
                lua_pushnumber(L, floor(r * ((double)n - (double)m + 1.0)) + m);
                break;
            }
            default:
                return lua_stack_check.RaiseError("wrong number of arguments");
        }
        return 1;
    }

    // Keeps the low 32 bits of the integer, so a seed of -1 is stored as 0xffffffff.
    static int LuaRandomSeed(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        uint32_t* seed = (uint32_t*)lua_touserdata(L, lua_upvalueindex(1));
        *seed = (uint32_t)luaL_checkinteger(L, 1);
        return 0;
    }

    // ---- Tracebacks and protected calls ----

    lua_State* GetThreadArgument(lua_State* L, int* out_arg)
    {
        // Follows the convention of Lua's debug functions, where a thread may come before the
        // other arguments. out_arg is the number of slots it takes, to be added to the index of
        // each later argument.
        if (lua_isthread(L, 1))
        {
            *out_arg = 1;
            return lua_tothread(L, 1);
        }
        *out_arg = 0;
        return L;
    }

    // Reads its options from L's own arguments: an optional thread, then a message, then a level.
    // With a message that is neither a string nor a number, nothing is written.
    void WalkStackTrace(lua_State* L, const char* what, StackTraceWriter writer, void* user_data)
    {
        int arg;
        lua_State* L1 = GetThreadArgument(L, &arg);
        int level;
        // Without a level, a walk of the calling state starts at 1 to leave out the running
        // function itself; another thread has no such frame and starts at 0.
        if (lua_isnumber(L, arg + 2))
            level = (int)lua_tointeger(L, arg + 2);
        else
            level = (L == L1) ? 1 : 0;
        if (lua_gettop(L) != arg && !lua_isstring(L, arg + 1))
            return;
        WalkStackLevels(L1, level, what, writer, user_data);
    }

    // Hands each level's frame to the writer, from the innermost outwards. On a deep stack the
    // middle is skipped, and one call with a null frame marks the gap.
    void WalkStackLevels(lua_State* L1, int level, const char* what, StackTraceWriter writer, void* user_data)
    {
        lua_Debug ar;
        memset(&ar, 0, sizeof(ar));
        bool first_part = true;
        while (lua_getstack(L1, level++, &ar))
        {
            // The loop head has already advanced level, so this is first true when looking at
            // level 12, after levels up to 11 were written.
            if (level > TRACEBACK_LEVELS_FIRST && first_part)
            {
                if (!lua_getstack(L1, level + TRACEBACK_LEVELS_LAST, &ar))
                {
                    // The rest is short enough to show in full. Stepping back makes the loop fetch
                    // this same level again, now with first_part off.
                    level--;
                }
                else
                {
                    writer(user_data, 0);
                    // The deepest level, by doubling then halving: lua_getstack
                    // walks from the top, so stepping one level at a time would
                    // cost the square of the depth after a stack overflow.
                    int deepest = level + TRACEBACK_LEVELS_LAST;
                    int missing = deepest + 1;
                    while (lua_getstack(L1, missing, &ar))
                    {
                        deepest = missing;
                        missing = missing * 2;
                    }
                    // Level deepest exists and level missing does not, throughout the halving.
                    // With 100 as the last level, doubling ends at 96 and 192, and the halving
                    // tries 144, 120, 108, 102, 99, 100 and 101.
                    while (missing - deepest > 1)
                    {
                        int middle = deepest + (missing - deepest) / 2;
                        if (lua_getstack(L1, middle, &ar))
                            deepest = middle;
                        else
                            missing = middle;
                    }
                    // Leaves exactly the last ten levels: with 100 as the deepest, writing goes on
                    // at 91.
                    level = deepest - TRACEBACK_LEVELS_LAST + 1;
                }
                first_part = false;
                continue;
            }
            // Some lua_getinfo options push values, and the writer may too; restoring the top
            // keeps the walked stack unchanged.
            int top = lua_gettop(L1);
            if (lua_getinfo(L1, what, &ar))
                writer(user_data, &ar);
            lua_settop(L1, top);
        }
    }

    // Returns the number of characters written without the terminator, or 0 with an empty string
    // when the line does not fit.
    uint32_t FormatStackFrame(const lua_Debug* frame, char* buffer, uint32_t buffer_size)
    {
        if (buffer_size == 0)
            return 0;
        int n;
        const char* what = frame->what ? frame->what : "";
        // A known name is preferred. Otherwise the first letter of what decides: main chunk, C
        // function or tail call, and last a Lua function identified by where it is defined.
        if (frame->namewhat && *frame->namewhat != '\0')
            n = snprintf(buffer, buffer_size, "  %s:%d: in function %s\n", frame->short_src, frame->currentline, frame->name ? frame->name : "?");
        else if (*what == 'm')
            n = snprintf(buffer, buffer_size, "  %s:%d: in main chunk\n", frame->short_src, frame->currentline);
        else if (*what == 'C' || *what == 't')
            n = snprintf(buffer, buffer_size, "  %s:%d: ?\n", frame->short_src, frame->currentline);
        else
            n = snprintf(buffer, buffer_size, "  %s:%d: in function <%s:%d>\n", frame->short_src, frame->currentline,
                         frame->short_src, frame->linedefined);
        // snprintf returns the length the whole line needs, so a value equal to the buffer size
        // already means that the last character was lost.
        if (n < 0 || (uint32_t)n >= buffer_size)
        {
            buffer[0] = 0;
            return 0;
        }
        return (uint32_t)n;
    }

    struct TracebackText
    {
        char     m_Buffer[TRACEBACK_BUFFER_SIZE];
        // Characters in m_Buffer without the terminator; stays below the buffer size, so there is
        // room for at least the terminator.
        uint32_t m_Length;
    };

    static void WriteTracebackFrame(void* user_data, const lua_Debug* frame)
    {
        TracebackText* text = (TracebackText*)user_data;
        char* end = text->m_Buffer + text->m_Length;
        uint32_t room = sizeof(text->m_Buffer) - text->m_Length;
        if (!frame)
        {
            uint32_t n = (uint32_t)tnStrCopy(end, "\n\t...", room);
            // The copy returns the full length of its source. With room for 3 bytes the
            // five-character marker is cut to 2, and 2 is what is added.
            text->m_Length += n < room ? n : (room ? room - 1 : 0);
            return;
        }
        text->m_Length += FormatStackFrame(frame, end, room);
    }

    // Turns a text error into {error = text, traceback = "stack traceback:\n..."}.
    static int MessageHandler(lua_State* L)
    {
        // Tables and other values pass through unchanged, so a script can raise its own error
        // object; ReportCallError copes with each kind.
        if (!lua_isstring(L, 1))
            return 1;
        TracebackText text;
        text.m_Length = (uint32_t)tnStrCopy(text.m_Buffer, "stack traceback:\n", sizeof(text.m_Buffer));
        // The options fetch what FormatStackFrame reads: source (S), current line (l) and name
        // (n).
        WalkStackTrace(L, "Sln", WriteTracebackFrame, &text);
        lua_createtable(L, 0, 2);
        lua_pushvalue(L, 1);
        lua_setfield(L, -2, "error");
        lua_pushstring(L, text.m_Buffer);
        lua_setfield(L, -2, "traceback");
        return 1;
    }

    // The handler closure lives in the registry, so a protected call does
    // not allocate a new one each time.
    static const int MESSAGE_HANDLER_KEY = RegistryKey(tnHashString32("__tn_message_handler"));

    // Leaves exactly one value, the handler, on the stack; the first call in a state creates and
    // stores it.
    void PushMessageHandler(lua_State* L)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, MESSAGE_HANDLER_KEY);
        if (lua_isfunction(L, -1))
            return;
        lua_pop(L, 1);
        lua_pushcfunction(L, MessageHandler);
        // lua_rawseti takes one copy off the stack and the other is left for the caller.
        lua_pushvalue(L, -1);
        lua_rawseti(L, LUA_REGISTRYINDEX, MESSAGE_HANDLER_KEY);
    }

    // Reports a failed call whose error value is on top; base is where the
    // function was, and the stack is left below it.
    static void ReportCallError(lua_State* L, int base, int status, bool in_error_handler);

    static int DoProtectedCall(lua_State* L, int nargs, int nresults, bool in_error_handler)
    {
        int base = lua_gettop(L) - nargs;
        TN_ASSERT(base >= 1);
        lua_checkstack(L, 8);
        PushMessageHandler(L);
        // With the function at 3 and two arguments, base is 3: the handler goes to 3 and the
        // function moves to 4. Removing the handler afterwards puts the first result, or the error
        // value, back at 3.
        lua_insert(L, base);
        int status = lua_pcall(L, nargs, nresults, base);
        lua_remove(L, base);
        if (status != 0)
            ReportCallError(L, base, status, in_error_handler);
        return status;
    }

    // For callers that made the protected call themselves and have its error value on top. It
    // removes that value; a traceback appears only if the error went through the message handler.
    void ReportHandledCallError(lua_State* L, int status)
    {
        // The error value is where the function was.
        ReportCallError(L, lua_gettop(L), status, false);
    }

    static void ReportCallError(lua_State* L, int base, int status, bool in_error_handler)
    {
        lua_checkstack(L, 8);

        // Lua does not run the message handler for memory errors, so there is no table to unpack,
        // and building more strings here could fail again.
        if (status == LUA_ERRMEM)
        {
            lua_pop(L, 1);
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "SCRIPT", "Lua memory allocation error.");
            return;
        }

        int error_value = lua_gettop(L);
        int type = lua_type(L, error_value);
        if (type == LUA_TSTRING || type == LUA_TNUMBER)
        {
            // Raised where no handler ran, such as an error inside the handler itself.
            lua_pushvalue(L, error_value);
            lua_pushliteral(L, "");
        }
        else if (type == LUA_TTABLE)
        {
            // Raw: a script's error table may carry metamethods.
            lua_pushliteral(L, "error");
            lua_rawget(L, error_value);
            lua_pushliteral(L, "traceback");
            lua_rawget(L, error_value);
        }
        else
        {
            lua_pushfstring(L, "(error object is a %s value)", lua_typename(L, type));
            lua_pushliteral(L, "");
        }
        // From here on the error text is at -2 and the traceback at -1, whatever kind of value was
        // raised. An error table without a usable "error" field is described by its type instead.
        if (!lua_isstring(L, -2))
        {
            lua_pushfstring(L, "(error object is a %s value)", lua_typename(L, type));
            lua_replace(L, -3);
        }
        if (!lua_isstring(L, -1))
        {
            lua_pushliteral(L, "");
            lua_replace(L, -2);
        }
        // Both pointers refer to strings that stay on the stack until the final lua_settop, so
        // they hold during the call of the script's handler.
        const char* error = lua_tostring(L, -2);
        const char* traceback = lua_tostring(L, -1);

        // An error raised by the script's own error handler is only logged. Calling that handler
        // again could go on without end.
        if (in_error_handler)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "SCRIPT", "In error handler: %s%s", error, traceback);
            lua_settop(L, base - 1);
            return;
        }

        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "SCRIPT", "%s\n%s", error, traceback);

        lua_getglobal(L, "debug");
        if (lua_istable(L, -1))
        {
            lua_pushliteral(L, "__error_handler");
            lua_rawget(L, -2);
            if (lua_isfunction(L, -1))
            {
                // The handler receives three arguments: the source "lua", the error text and the
                // traceback.
                lua_pushliteral(L, "lua");
                lua_pushstring(L, error);
                lua_pushstring(L, traceback);
                DoProtectedCall(L, 3, 0, true);
            }
            else if (!lua_isnil(L, -1))
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "SCRIPT", "Registered error handler is not a function");
            }
        }
        lua_settop(L, base - 1);
    }

    // Expects the function with its arguments above it on the stack. On success they are replaced
    // by the results; on failure the error is already reported, nothing is left in their place,
    // and the status is nonzero.
    int ProtectedCall(lua_State* L, int nargs, int nresults)
    {
        return DoProtectedCall(L, nargs, nresults, false);
    }

    int GetLuaMemoryKB(lua_State* L)
    {
        return lua_gc(L, LUA_GCCOUNT, 0);
    }

    // ---- Context ----

    Context* CreateContext(tnConfigFile::Config* config_file, tnResource::Factory* factory, bool enable_extensions)
    {
        // Made before the Context is allocated, so a failure has nothing to free.
        lua_State* L = luaL_newstate();
        if (!L)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "SCRIPT", "Could not create a Lua state.");
            return 0;
        }

        Context* context = new Context();
        context->m_ConfigFile = config_file;
        context->m_ResourceFactory = factory;
        context->m_Modules.SetCapacity(MODULE_TABLE_BUCKETS, MODULE_TABLE_CAPACITY);
        context->m_PathToModule.SetCapacity(MODULE_TABLE_BUCKETS, MODULE_TABLE_CAPACITY);
        context->m_Hooks.SetCapacity(CONTEXT_HOOKS_CAPACITY);
        context->m_LuaState = L;
        // No reference yet: the tables are made by InitContext.
        context->m_ContextTableRef = LUA_NOREF;
        context->m_HashInternRef = LUA_NOREF;
        context->m_EnableExtensions = enable_extensions;
        context->m_RandomSeed = 0;

        // Set before InitContext opens any library, so the C functions called from there on have a
        // stack check frame. LuaJIT keeps the pointer itself, so it can be popped again.
        lua_pushlightuserdata(L, (void*)CallCFunction);
        luaJIT_setmode(L, -1, LUAJIT_MODE_WRAPCFUNC | LUAJIT_MODE_ON);
        lua_pop(L, 1);
        return context;
    }

    void InitContext(Context* context)
    {
        lua_State* L = context->m_LuaState;
        TN_LUA_STACK_CHECK(L, 0);

        luaL_openlibs(L);
        lua_getglobal(L, "math");
        if (lua_istable(L, -1))
        {
            lua_getfield(L, -1, "fmod");
            lua_setfield(L, -2, "mod");
        }
        lua_pop(L, 1);

        // ffi normally waits in package.preload, which the module loader bypasses.
        lua_getglobal(L, "package");
        lua_getfield(L, -1, "loaded");
        if (lua_istable(L, -1))
        {
            // Called directly, with its result put into package.loaded, where a lookup finds it
            // without running a preload opener.
            lua_pushcfunction(L, luaopen_ffi);
            lua_pushstring(L, "ffi");
            lua_call(L, 1, 1);
            lua_setfield(L, -2, "ffi");
        }
        lua_pop(L, 2);

        tnArray<ModuleRegistration*> modules;
        GetSortedModules(modules);
        for (uint32_t i = 0; i < modules.Size(); ++i)
        {
            if (modules[i]->m_Open)
                modules[i]->m_Open(L);
        }

        // Registered after the libraries and module openers, so these replace any print they
        // defined; the same goes for math.random below.
        lua_register(L, "print", LuaPrint);
        lua_register(L, "pprint", LuaPPrint);

        lua_getglobal(L, "math");
        if (lua_istable(L, -1))
        {
            context->m_RandomSeed = 0;
            // The address of a Context field: scripts and closures holding it rely on
            // DestroyContext closing the state before it deletes the context.
            lua_pushlightuserdata(L, &context->m_RandomSeed);
            lua_setglobal(L, "__random_seed");
            lua_pushlightuserdata(L, &context->m_RandomSeed);
            lua_pushcclosure(L, LuaRandom, 1);
            lua_setfield(L, -2, "random");
            lua_pushlightuserdata(L, &context->m_RandomSeed);
            lua_pushcclosure(L, LuaRandomSeed, 1);
            lua_setfield(L, -2, "randomseed");
        }
        else
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "SCRIPT", "math library not loaded");
        }
        lua_pop(L, 1);

        lua_pushlightuserdata(L, context);
        SetNamedGlobal(L, CONTEXT_NAME);
        // Stored as a plain pointer, so GetMainLuaThread can return the main state when called
        // from a coroutine.
        lua_pushlightuserdata(L, L);
        lua_setglobal(L, "__script_main_thread");

        lua_newtable(L);
        context->m_ContextTableRef = Ref(L, LUA_REGISTRYINDEX);
        lua_newtable(L);
        // Mode "v" makes the values weak: an entry does not keep its value alive and disappears
        // once nothing else refers to it.
        lua_createtable(L, 0, 1);
        lua_pushliteral(L, "v");
        lua_setfield(L, -2, "__mode");
        lua_setmetatable(L, -2);
        // Not a script's reference: left out of the live-reference count.
        context->m_HashInternRef = luaL_ref(L, LUA_REGISTRYINDEX);
        CreateRecentHashes(L);

        // Hooks are added only after the context table and the globals above exist, since the init
        // hooks that run at the end may use them. They go in by module order, extensions last.
        for (uint32_t i = 0; i < modules.Size(); ++i)
        {
            if (modules[i]->m_Hooks)
                AddContextHooks(context, modules[i]->m_Hooks);
        }
        if (context->m_EnableExtensions)
            RegisterExtensionHooks(context);

        RunHooks(context, &ContextHooks::m_OnInitContext, context);
    }

    void StepContext(Context* context)
    {
        RunHooks(context, &ContextHooks::m_OnUpdateContext, context);
    }

    // The finalize hooks run first, while the context table can still be reached. The Lua state
    // stays open for DestroyContext.
    void ShutdownContext(Context* context)
    {
        RunHooks(context, &ContextHooks::m_OnFinalizeContext, context);
        Unref(context->m_LuaState, LUA_REGISTRYINDEX, context->m_ContextTableRef);
        context->m_ContextTableRef = LUA_NOREF;
        luaL_unref(context->m_LuaState, LUA_REGISTRYINDEX, context->m_HashInternRef);
        context->m_HashInternRef = LUA_NOREF;
        DeleteRecentHashes(context->m_LuaState);
    }

    // Accepts null. The modules' destroy callbacks run in the same order as their openers and
    // before lua_close, so they still have a working Lua state.
    void DestroyContext(Context* context)
    {
        if (!context)
            return;
        tnArray<ModuleRegistration*> modules;
        GetSortedModules(modules);
        for (uint32_t i = 0; i < modules.Size(); ++i)
        {
            if (modules[i]->m_DestroyContext)
                modules[i]->m_DestroyContext(context);
        }
        // Closing runs the remaining finalizers, which may still look up the context or its seed,
        // so the context is deleted only afterwards.
        lua_close(context->m_LuaState);
        delete context;
    }

    // Stores the pointer, not a copy, so the hooks must outlive the context.
    void AddContextHooks(Context* context, const ContextHooks* hooks)
    {
        if (context->m_Hooks.Full())
            context->m_Hooks.OffsetCapacity(CONTEXT_HOOKS_GROWTH);
        context->m_Hooks.Push(hooks);
    }

    lua_State* GetContextLuaState(Context* context)
    {
        return context ? context->m_LuaState : 0;
    }

    tnConfigFile::Config* GetConfigFile(Context* context)
    {
        return context ? context->m_ConfigFile : 0;
    }

    // Works from any coroutine that shares the globals. The result is null when the value found
    // there is not a userdata.
    Context* GetScriptContext(lua_State* L)
    {
        PushGlobalByNumber(L, CONTEXT_KEY);
        Context* context = (Context*)lua_touserdata(L, -1);
        lua_pop(L, 1);
        return context;
    }

    // Raw, so a metatable set on the globals is not consulted.
    lua_State* GetMainLuaThread(lua_State* L)
    {
        lua_pushliteral(L, "__script_main_thread");
        lua_rawget(L, LUA_GLOBALSINDEX);
        lua_State* main = (lua_State*)lua_touserdata(L, -1);
        lua_pop(L, 1);
        return main;
    }

    // Needs the context table, so it is meant for the time between InitContext and
    // ShutdownContext.
    void GetContextValue(Context* context)
    {
        lua_State* L = context->m_LuaState;
        lua_rawgeti(L, LUA_REGISTRYINDEX, context->m_ContextTableRef);
        RawGetBelow(L);
    }

    void SetContextValue(Context* context)
    {
        lua_State* L = context->m_LuaState;
        lua_rawgeti(L, LUA_REGISTRYINDEX, context->m_ContextTableRef);
        // Catches a call outside the time between InitContext and ShutdownContext: LUA_NOREF then
        // yields nil instead of a table.
        TN_ASSERT(lua_type(L, -1) == LUA_TTABLE);
        RawSetBelow(L);
    }

    // ---- Other helpers ----

    uint32_t SetNamedGlobal(lua_State* L, const char* name)
    {
        uint32_t hash = tnHashString32(name);
        // One copy goes under the name; the original is then moved above the hash and stored under
        // it. The value is consumed in the end, and the hash is returned for later lookups by
        // number.
        lua_pushvalue(L, -1);
        lua_setfield(L, LUA_GLOBALSINDEX, name);
        lua_pushinteger(L, (lua_Integer)hash);
        lua_insert(L, -2);
        lua_rawset(L, LUA_GLOBALSINDEX);
        return hash;
    }

    // Pushes the field on success and leaves the stack unchanged on failure. The lookup is raw, so
    // a metatable of the metatable plays no part.
    bool GetMetaField(lua_State* L, int index, const char* key, uint32_t key_length)
    {
        if (!lua_getmetatable(L, index))
            return false;
        lua_pushlstring(L, key, key_length);
        lua_rawget(L, -2);
        if (lua_isnil(L, -1))
        {
            lua_pop(L, 2);
            return false;
        }
        lua_remove(L, -2);
        return true;
    }

    // A missing key gives the default silently, while a value of another type gives it with a
    // logged error. The type is tested first, so a numeric string such as "12" is not converted.
    int GetTableIntValue(lua_State* L, int table_index, const char* key, int default_value)
    {
        int result = default_value;
        lua_getfield(L, table_index, key);
        int type = lua_type(L, -1);
        if (type == LUA_TNUMBER)
            result = (int)lua_tointeger(L, -1);
        else if (type != LUA_TNIL)
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "SCRIPT", "Lua conversion expected table key '%s' to be a number but got %s",
                         key, lua_typename(L, type));
        lua_pop(L, 1);
        return result;
    }

    // Follows GetTableIntValue's rules for missing and mistyped values; a number is not converted
    // to text. The returned text is Lua's own, so it must not be used once the table lets go of
    // it.
    const char* GetTableStringValue(lua_State* L, int table_index, const char* key, const char* default_value)
    {
        const char* result = default_value;
        lua_getfield(L, table_index, key);
        int type = lua_type(L, -1);
        // The table keeps the text alive after the pop.
        if (type == LUA_TSTRING)
            result = lua_tostring(L, -1);
        else if (type != LUA_TNIL)
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "SCRIPT", "Lua conversion expected table key '%s' to be a string but got %s",
                         key, lua_typename(L, type));
        lua_pop(L, 1);
        return result;
    }

    bool GetFunctionInfo(lua_State* L, int stack_index, LuaFunctionInfo* out_function_info)
    {
        if (!lua_isfunction(L, stack_index))
            return false;
        lua_Debug ar;
        memset(&ar, 0, sizeof(ar));
        // The ">" option makes lua_getinfo take the function off the stack, so it is given a copy
        // and the caller's value stays.
        lua_pushvalue(L, stack_index);
        if (!lua_getinfo(L, ">Sn", &ar))
            return false;
        // Skips the mark Lua puts before a chunk's file name: "@/main/a.lua" gives "/main/a.lua".
        // The pointer goes into Lua's string and holds only while the function's code is alive.
        out_function_info->m_FileName = (ar.source && ar.source[0]) ? ar.source + 1 : "";
        out_function_info->m_OptionalName = ar.name;
        out_function_info->m_LineNumber = ar.linedefined;
        return true;
    }

    const char* GetProfilerFunctionName(lua_State* L, int stack_index, const char* source, const char* default_name,
                                        const char* extra, uint32_t* out_name_hash)
    {
        if (!tnProfile::IsInitialized())
            return 0;

        char function_part[64];
        if (stack_index != 0)
        {
            lua_Debug ar;
            memset(&ar, 0, sizeof(ar));
            bool found = false;
            // A value that is not a function is labelled "<unknown>" with the source the caller
            // passed.
            if (lua_isfunction(L, stack_index))
            {
                lua_pushvalue(L, stack_index);
                found = lua_getinfo(L, ">Sn", &ar) != 0;
            }
            if (found)
            {
                if (ar.name)
                    tnStrCopy(function_part, ar.name, sizeof(function_part));
                else
                    tnFormatString(function_part, sizeof(function_part), "l(%d)", ar.linedefined);
                if (ar.source && ar.source[0])
                    source = ar.source + 1;
            }
            else
            {
                tnStrCopy(function_part, "<unknown>", sizeof(function_part));
            }
        }
        else
        {
            tnStrCopy(function_part, default_name, sizeof(function_part));
        }

        char label[128];
        if (extra)
            snprintf(label, sizeof(label), "%s[%s]@%s", function_part, extra, source);
        else
            snprintf(label, sizeof(label), "%s@%s", function_part, source);
        // Measured on the finished text, because snprintf would return the uncut length. The hash
        // therefore covers the cut label: two that agree in their first 127 characters count as
        // the same name.
        uint32_t length = (uint32_t)strlen(label);
        uint32_t hash = tnProfile::HashName(label, length);
        *out_name_hash = hash;
        // The label is a local array, so the caller gets the pointer from InternString and not the
        // label itself.
        return tnProfile::InternString(label, length, hash);
    }
}
