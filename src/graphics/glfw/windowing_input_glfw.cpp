// The input side of the windowing layer over GLFW 3.3: key codes translated
// to the HID numbering when a window opens, the mouse and its wheel sum,
// characters, and gamepad state.
#include "graphics/glfw/windowing_input.h"
#include "graphics/glfw/windowing_private.h"

#include <math.h>
#include <GLFW/glfw3.h>
#include "tlib/codec/utf8.h"

namespace tnWindowing
{
    // Keeps one process-wide input record for the open window and answers polling calls from it.
    // AttachInput must run for each new window: it resets the record, hooks the GLFW callbacks and
    // builds the table from HID codes to library keys. After that, scroll and cursor events update
    // the record, characters go straight to the registered callback, and the getters read the
    // record or ask GLFW for the current state.
    enum { KEY_SLOTS = 2 }; // library keys per HID code, for layouts that repeat a character

    // Wheel and cursor stay doubles so that fractions survive between events; they become integers
    // only in the getters.
    struct InputState
    {
        int16_t                m_Keys[INPUT_KEY_COUNT][KEY_SLOTS]; // library keys, -1 for none
        double                 m_Wheel;
        double                 m_CursorX; // as the last motion event gave it
        double                 m_CursorY;
        CharCallback           m_CharCallback;
        MarkedTextCallback     m_MarkedTextCallback;
        JoystickChangeCallback m_JoystickChangeCallback;
    };

    static InputState g_Input;

    // The library's named keys and their HID codes; Print Screen and F25 have none.
    static const struct { int16_t m_Key; int16_t m_Code; } NAMED_KEYS[] = {
        { GLFW_KEY_ESCAPE, 257 }, { GLFW_KEY_UP, 283 }, { GLFW_KEY_DOWN, 284 }, { GLFW_KEY_LEFT, 285 },
        { GLFW_KEY_RIGHT, 286 }, { GLFW_KEY_LEFT_SHIFT, 287 }, { GLFW_KEY_RIGHT_SHIFT, 288 },
        { GLFW_KEY_LEFT_CONTROL, 289 }, { GLFW_KEY_RIGHT_CONTROL, 290 }, { GLFW_KEY_LEFT_ALT, 291 },
        { GLFW_KEY_RIGHT_ALT, 292 }, { GLFW_KEY_TAB, 293 }, { GLFW_KEY_ENTER, 294 }, { GLFW_KEY_BACKSPACE, 295 },
        { GLFW_KEY_INSERT, 296 }, { GLFW_KEY_DELETE, 297 }, { GLFW_KEY_PAGE_UP, 298 }, { GLFW_KEY_PAGE_DOWN, 299 },
        { GLFW_KEY_HOME, 300 }, { GLFW_KEY_END, 301 }, { GLFW_KEY_KP_DIVIDE, 312 }, { GLFW_KEY_KP_MULTIPLY, 313 },
        { GLFW_KEY_KP_SUBTRACT, 314 }, { GLFW_KEY_KP_ADD, 315 }, { GLFW_KEY_KP_DECIMAL, 316 },
        { GLFW_KEY_KP_EQUAL, 317 }, { GLFW_KEY_KP_ENTER, 318 }, { GLFW_KEY_NUM_LOCK, 319 },
        { GLFW_KEY_CAPS_LOCK, 320 }, { GLFW_KEY_SCROLL_LOCK, 321 }, { GLFW_KEY_PAUSE, 322 },
        { GLFW_KEY_LEFT_SUPER, 323 }, { GLFW_KEY_RIGHT_SUPER, 324 }, { GLFW_KEY_MENU, 325 },
    };

    // The library's printable keys; their codes are the characters at those
    // positions of the US layout, apart from the two non-US keys.
    static const int16_t PRINTABLE_KEYS[] = {
        GLFW_KEY_SPACE, GLFW_KEY_APOSTROPHE, GLFW_KEY_COMMA, GLFW_KEY_MINUS, GLFW_KEY_PERIOD, GLFW_KEY_SLASH,
        GLFW_KEY_0, GLFW_KEY_1, GLFW_KEY_2, GLFW_KEY_3, GLFW_KEY_4, GLFW_KEY_5, GLFW_KEY_6, GLFW_KEY_7, GLFW_KEY_8,
        GLFW_KEY_9, GLFW_KEY_SEMICOLON, GLFW_KEY_EQUAL, GLFW_KEY_A, GLFW_KEY_B, GLFW_KEY_C, GLFW_KEY_D, GLFW_KEY_E,
        GLFW_KEY_F, GLFW_KEY_G, GLFW_KEY_H, GLFW_KEY_I, GLFW_KEY_J, GLFW_KEY_K, GLFW_KEY_L, GLFW_KEY_M, GLFW_KEY_N,
        GLFW_KEY_O, GLFW_KEY_P, GLFW_KEY_Q, GLFW_KEY_R, GLFW_KEY_S, GLFW_KEY_T, GLFW_KEY_U, GLFW_KEY_V, GLFW_KEY_W,
        GLFW_KEY_X, GLFW_KEY_Y, GLFW_KEY_Z, GLFW_KEY_LEFT_BRACKET, GLFW_KEY_BACKSLASH, GLFW_KEY_RIGHT_BRACKET,
        GLFW_KEY_GRAVE_ACCENT, GLFW_KEY_WORLD_1, GLFW_KEY_WORLD_2,
    };

    // F1 to F24 become 258 to 281 and keypad 0 to 9 become 302 to 311, so F5 gives 258 + 4 = 262.
    // A key in neither range nor NAMED_KEYS gives -1, which AddKey drops.
    int32_t TranslateNamedKey(int32_t library_key)
    {
        if (library_key >= GLFW_KEY_F1 && library_key <= GLFW_KEY_F24)
            return 258 + (library_key - GLFW_KEY_F1);
        if (library_key >= GLFW_KEY_KP_0 && library_key <= GLFW_KEY_KP_9)
            return 302 + (library_key - GLFW_KEY_KP_0);
        for (const auto& named : NAMED_KEYS)
            if (named.m_Key == library_key)
                return named.m_Code;
        return -1;
    }

    // Upper case within Latin-1; characters without an upper case there stay.
    static uint32_t ToUpperLatin1(uint32_t c)
    {
        if (c >= 'a' && c <= 'z')
            return c - 32;
        // These letters sit 32 above their capitals: 0xe9 becomes 0xc9. 0xf7 is the division sign,
        // and the capital of 0xff lies outside Latin-1.
        if (c >= 0xe0 && c <= 0xfe && c != 0xf7)
            return c - 32;
        return c;
    }

    // The layout's own character decides before the US position does: on a French layout the key
    // at the US Q position is named "a" and gives 65, not 81.
    int32_t TranslatePrintableKey(int32_t library_key, const char* layout_name)
    {
        if (layout_name != 0)
        {
            const char* cursor = layout_name;
            uint32_t c = tnUtf8::NextChar(&cursor);
            if (c != 0 && *cursor == 0)
            {
                c = ToUpperLatin1(c);
                // A name outside these ranges, such as a Cyrillic letter, falls through to the US
                // position, so the key still gets a code.
                if ((c >= 32 && c <= 126) || (c >= 160 && c <= 255))
                    return (int32_t)c;
            }
        }
        // GLFW numbers these keys by their US ASCII character. The two non-US keys lie above the
        // range and get -1 without a usable name.
        if (library_key >= GLFW_KEY_SPACE && library_key <= GLFW_KEY_GRAVE_ACCENT)
            return library_key;
        return -1;
    }

    static void AddKey(int32_t code, int32_t library_key)
    {
        if (code < 0 || code >= INPUT_KEY_COUNT)
            return;
        // The first empty slot is taken, so the order of calls matters: two keys with code 65 fill
        // both slots and a third is dropped silently.
        for (int16_t& slot : g_Input.m_Keys[code])
        {
            if (slot < 0)
            {
                slot = (int16_t)library_key;
                return;
            }
        }
    }

    // The layout is read once per window.
    static void BuildKeyTable()
    {
        // Emptied first, or keys of an earlier window's layout would still occupy the slots.
        for (auto& slots : g_Input.m_Keys)
            for (int16_t& slot : slots)
                slot = -1;
        // Named codes start at 257 and printable ones end at 255, so the two passes never compete
        // for a slot.
        for (int32_t key = GLFW_KEY_ESCAPE; key <= GLFW_KEY_LAST; ++key)
            AddKey(TranslateNamedKey(key), key);
        // A key this keyboard lacks has no scancode; asking its name would
        // only raise an error of the library.
        for (int16_t key : PRINTABLE_KEYS)
            if (glfwGetKeyScancode(key) != -1)
                AddKey(TranslatePrintableKey(key, glfwGetKeyName(key, 0)), key);
    }

    static void OnChar(GLFWwindow*, unsigned int code_point)
    {
        if (g_Input.m_CharCallback)
            g_Input.m_CharCallback((int32_t)code_point);
    }

    static void OnScroll(GLFWwindow*, double, double y)
    {
        g_Input.m_Wheel += y;
    }

    static void OnCursor(GLFWwindow*, double x, double y)
    {
        g_Input.m_CursorX = x;
        g_Input.m_CursorY = y;
    }

    static void OnJoystick(int, int)
    {
        if (g_Input.m_JoystickChangeCallback)
            g_Input.m_JoystickChangeCallback();
    }

    void AttachInput(GLFWwindow* window)
    {
        // These callbacks do not carry over and must be set again after each opening. The joystick
        // callback is kept, since GLFW holds it per library, not per window.
        g_Input.m_CharCallback = 0;
        g_Input.m_MarkedTextCallback = 0;
        g_Input.m_Wheel = 0.0;
        // Asked once; afterwards motion events keep it, which spares the
        // server a round trip per frame.
        glfwGetCursorPos(window, &g_Input.m_CursorX, &g_Input.m_CursorY);
        glfwSetCharCallback(window, OnChar);
        glfwSetScrollCallback(window, OnScroll);
        glfwSetCursorPosCallback(window, OnCursor);
        BuildKeyTable();
    }

    int32_t GetKey(int32_t key)
    {
        GLFWwindow* window = GetGlfwWindow();
        if (window == 0 || key < 0 || key >= INPUT_KEY_COUNT)
            return 0;
        // Either key of a shared code counts as pressed; -1 must not reach glfwGetKey, which
        // rejects it as invalid.
        for (int16_t slot : g_Input.m_Keys[key])
            if (slot >= 0 && glfwGetKey(window, slot) == GLFW_PRESS)
                return 1;
        return 0;
    }

    int32_t GetMouseButton(int32_t button)
    {
        GLFWwindow* window = GetGlfwWindow();
        if (window == 0 || button < 0 || button >= INPUT_MOUSE_BUTTON_COUNT)
            return 0;
        return glfwGetMouseButton(window, GLFW_MOUSE_BUTTON_1 + button) == GLFW_PRESS ? 1 : 0;
    }

    // Floor keeps positions left of or above the window negative: -0.5 gives -1, where a plain
    // cast would give 0.
    void GetMousePos(int32_t* x, int32_t* y)
    {
        const bool open = GetGlfwWindow() != 0;
        *x = open ? (int32_t)floor(g_Input.m_CursorX) : 0;
        *y = open ? (int32_t)floor(g_Input.m_CursorY) : 0;
    }

    int32_t GetMouseWheel()
    {
        // The sum since the window was attached; reading does not reset it. The cast cuts toward
        // zero, so after three events of 0.4 it reads 1.
        return (int32_t)g_Input.m_Wheel;
    }

    bool HasWindow()
    {
        return GetGlfwWindow() != 0;
    }

    bool SetCharCallback(CharCallback callback)
    {
        if (!HasWindow())
            return false;
        g_Input.m_CharCallback = callback;
        return true;
    }

    bool SetMarkedTextCallback(MarkedTextCallback callback)
    {
        if (!HasWindow())
            return false;
        g_Input.m_MarkedTextCallback = callback;
        return true;
    }

    // The caller provides room for GAMEPAD_STATE_AXIS_COUNT floats and GAMEPAD_STATE_BUTTON_COUNT
    // bytes; both arrays stay untouched when the answer is false.
    bool GetGamepadState(int32_t joystick, float* axes, uint8_t* buttons)
    {
        if (joystick < 0 || joystick >= INPUT_JOYSTICK_COUNT || !glfwJoystickIsGamepad(joystick))
            return false;
        GLFWgamepadstate state;
        if (!glfwGetGamepadState(joystick, &state))
            return false;
        for (int i = 0; i < GAMEPAD_STATE_AXIS_COUNT; ++i)
            axes[i] = state.axes[i];
        for (int i = 0; i < GAMEPAD_STATE_BUTTON_COUNT; ++i)
            buttons[i] = state.buttons[i];
        return true;
    }

    void SetJoystickChangeCallback(JoystickChangeCallback callback)
    {
        // Works without a window. Storing comes before hooking so that OnJoystick finds the new
        // callback; null also removes the hook from GLFW.
        g_Input.m_JoystickChangeCallback = callback;
        glfwSetJoystickCallback(callback ? OnJoystick : 0);
    }
}
