// The `label` module.
#include "gamesys/scripts/script_label.h"

#include "gameobject/gameobject_script_util.h"
#include "gamesys/components/comp_label.h"
#include "gamesys/gamesys_script.h"
#include "gamesys/label_tdf.h"
#include "gamesys/scripts/script_util.h"
#include "script/script.h"
#include "script/script_msg.h"
#include "script/script_tdf.h"
#include "tdf/tdf.h"
#include "tlib/message.h"

namespace tnGameSystem
{
    // Gives Lua access to label components along two routes: the text is changed by a posted
    // message, while the text and its metrics are read straight from the component. The setter
    // puts the string into a one-field table, serializes that through the SetText descriptor and
    // posts the bytes to the URL in argument 1, raising an error when the post fails. The getters
    // share one lookup that resolves the same argument to a label component.
    static int Label_SetText(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        tnGameObject::HInstance instance = CheckGoInstance(L);
        size_t length = 0;
        const char* text = luaL_checklstring(L, 2, &length);

        // The record followed by the text, as msg.post would build it.
        lua_createtable(L, 0, 1);
        // Pushing with an explicit length keeps zero bytes inside the string, where a plain C
        // string would stop at the first.
        lua_pushlstring(L, text, length);
        lua_setfield(L, -2, "text");
        alignas(16) char buffer[tnMessage::MAX_DATA_SIZE];
        const tnTDF::MessageDesc* desc = tnGameSystemTDF::SetText::m_TDFDescriptor;
        // The -1 is the table just built, so it must still be on top here; it is popped only after
        // the bytes are in the buffer.
        const uint32_t size = tnScript::MessageFromTable(L, desc, buffer, sizeof(buffer), -1);
        lua_pop(L, 1);
        if (PostToURLArg(L, 1, instance, desc, buffer, size) != tnMessage::RESULT_OK)
            return lua_stack_check.RaiseError("Failed to send label string as message!");
        return 0;
    }

    // CheckGoInstance is called for its check alone and its result is dropped. The component is
    // then looked up by the labelc type.
    static LabelComponent* CheckLabel(lua_State* L)
    {
        CheckGoInstance(L);
        LabelComponent* component = 0;
        tnGameObject::ResolveComponentFromGoScript(L, 1, "labelc", (void**)&component, 0, 0);
        return component;
    }

    static int Label_GetText(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        lua_pushstring(L, CompLabelGetText(CheckLabel(L)));
        return 1;
    }

    static int Label_GetTextMetrics(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        tnRender::TextMetrics metrics;
        CompLabelGetTextMetrics(CheckLabel(L), &metrics);
        // The table is presized for its four named fields; each setfield pops its number and
        // leaves the table at -2, ready to be returned.
        lua_createtable(L, 0, 4);
        lua_pushnumber(L, metrics.m_Width);
        lua_setfield(L, -2, "width");
        lua_pushnumber(L, metrics.m_Height);
        lua_setfield(L, -2, "height");
        lua_pushnumber(L, metrics.m_MaxAscent);
        lua_setfield(L, -2, "max_ascent");
        lua_pushnumber(L, metrics.m_MaxDescent);
        lua_setfield(L, -2, "max_descent");
        return 1;
    }

    static const luaL_Reg LABEL_FUNCTIONS[] = {
        {"set_text", Label_SetText},
        {"get_text", Label_GetText},
        {"get_text_metrics", Label_GetTextMetrics},
        {0, 0},
    };

    void ScriptLabelRegister(const ScriptLibContext& context)
    {
        lua_State* L = context.m_LuaState;
        TN_LUA_STACK_CHECK(L, 0);
        luaL_register(L, "label", LABEL_FUNCTIONS);
        lua_pop(L, 1);
    }

    void ScriptLabelFinalize(const ScriptLibContext&)
    {
    }
}
