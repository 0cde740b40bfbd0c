// The native HID back end: the windowing callbacks, the gamepad, touch and
// acceleration refresh, and the on-screen keyboard requests.
#include <string.h>
#include "graphics/glfw/windowing.h"
#include "graphics/glfw/windowing_input.h"
#include "hid/glfw/hid_native_private.h"
#include "hid/hid_private.h"
#include "tlib/diag/log.h"
#include <tnsdk/tlib/assert.h>

namespace tnHID
{
    // Connects one HID context to the windowing layer. Init starts the library, attaches the
    // context through g_Context and registers the callbacks, which push text and gamepad changes
    // into it as they arrive. Update pumps events, then polls each device the context does not
    // ignore and overwrites its packet, setting the connected bits the getters check. Callbacks
    // reach the context through g_Context while the update steps take it as a parameter, so both
    // must be the same one. Final must run before another context can be attached.
    static const char LOG_DOMAIN[] = "HID";

    // The one initialised context the windowing callbacks write into.
    static Context* g_Context = 0;

    // The order must match the members of JoystickOps: parameter, axes, buttons, hats, name.
    static const JoystickOps GAMEPAD_JOYSTICK_OPS = {
        GamepadParameter, GamepadAxes, GamepadButtons, GamepadHats, GamepadName,
    };
    // Never null, because SetJoystickOps replaces null with the default, so the users below call
    // through it without a check.
    static const JoystickOps* g_JoystickOps = &GAMEPAD_JOYSTICK_OPS;

    // Shared by all contexts and kept between updates, since a touch moves through its phases over
    // several queries.
    static TouchSlots g_TouchSlots;
    static bool g_TouchSlotsReady = false;

    void SetJoystickOps(const JoystickOps* ops)
    {
        g_JoystickOps = ops ? ops : &GAMEPAD_JOYSTICK_OPS;
    }

    void CharacterCallback(int32_t code_point)
    {
        // The context is null before Init and after Final, and a callback that still fires then is
        // dropped.
        if (g_Context)
            AddKeyboardChar(g_Context, code_point);
    }

    void MarkedTextCallback(const char* text)
    {
        if (g_Context)
            SetMarkedText(g_Context, text);
    }

    // Records the change as packet flags only. The connected bit in m_Status is left to the next
    // UpdateGamepads, so IsGamepadConnected can lag behind this callback.
    void GamepadCallback(int32_t joystick, bool connected)
    {
        if (g_Context == 0)
            return;
        // The user's callback is optional and runs before the packet flags change, so a packet
        // read inside it still shows the earlier flags.
        if (g_Context->m_GamepadConnectivityCallback)
            g_Context->m_GamepadConnectivityCallback((uint32_t)joystick, connected, g_Context->m_GamepadConnectivityUserdata);
        // A negative joystick turns into a huge unsigned index, for example -1 into 4294967295,
        // which the range check in SetGamepadConnectivity rejects.
        SetGamepadConnectivity(g_Context, (uint32_t)joystick, connected);
    }

    void ResetGamepadSlots(Context* context)
    {
        for (uint32_t i = 0; i < MAX_GAMEPAD_SLOT_COUNT; ++i)
        {
            Gamepad& gamepad = context->m_Gamepads[i];
            memset(&gamepad, 0, sizeof(gamepad));
            // The status starts as the bare driver index with the connected bit clear, so a pad
            // already plugged in counts as newly connected in the first UpdateGamepads.
            gamepad.m_Status = i;
        }
    }

    void AttachContext(Context* context)
    {
        // Attaching a second context without Final in between would silently cut the first one off
        // from the callbacks.
        TN_ASSERT(g_Context == 0);
        g_Context = context;
        ResetGamepadSlots(context);
    }

    bool GetGamepadDeviceName(Gamepad* gamepad, const char** out_name)
    {
        if (gamepad == 0 || out_name == 0)
            return false;
        // The status word holds the driver index and the connected bit together, so the index has
        // to be masked out before it is passed on.
        return g_JoystickOps->m_Name(gamepad->m_Status & DRIVER_INDEX_MASK, out_name);
    }

    // Brings a driver's count into the range of a fixed array. Negative counts must be caught
    // before the cast, or -1 would become 4294967295 and be clamped to max instead of 0; with max
    // 8, a count of 11 gives 8 and 3 stays 3.
    static uint32_t AtMost(int32_t count, uint32_t max)
    {
        if (count < 0)
            return 0;
        return (uint32_t)count < max ? (uint32_t)count : max;
    }

    void UpdateGamepads(Context* context)
    {
        const JoystickOps& ops = *g_JoystickOps;
        for (uint32_t i = 0; i < MAX_GAMEPAD_SLOT_COUNT; ++i)
        {
            Gamepad& gamepad = context->m_Gamepads[i];
            // Read together with was_present before the query, so the comparison below uses the
            // state of the previous update.
            const uint32_t joystick = gamepad.m_Status & DRIVER_INDEX_MASK;
            const bool was_present = (gamepad.m_Status & CONNECTED_BIT) != 0;
            // The gamepad callback may run inside this query.
            const bool present = ops.m_Parameter(joystick, JOYSTICK_PARAM_PRESENT) == 1;
            // Rebuilt from scratch each time, which also clears the connected bit of a pad that
            // has gone.
            gamepad.m_Status = joystick | (present ? (uint32_t)CONNECTED_BIT : 0u);
            // The packet of an absent pad is left alone, so a disconnect flag set by the callback
            // waits there for GetGamepadPacket.
            if (!present)
                continue;

            GamepadPacket& packet = gamepad.m_Packet;
            // Covers pads that were present before the callback was registered and so never
            // triggered it. The flag stays set until GetGamepadPacket reads it.
            if (!was_present)
                packet.m_GamepadConnected = true;

            gamepad.m_AxisCount = AtMost(ops.m_Parameter(joystick, JOYSTICK_PARAM_AXES), MAX_GAMEPAD_AXIS_COUNT);
            // Zeroed first so that axes the query does not fill read as 0 rather than keeping the
            // previous update's value. The hats below follow the same pattern.
            memset(packet.m_Axis, 0, sizeof(float) * gamepad.m_AxisCount);
            ops.m_Axes(joystick, packet.m_Axis, (int32_t)gamepad.m_AxisCount);

            gamepad.m_HatCount = (uint8_t)AtMost(ops.m_Parameter(joystick, JOYSTICK_PARAM_HATS), MAX_GAMEPAD_HAT_COUNT);
            memset(packet.m_Hat, 0, gamepad.m_HatCount);
            ops.m_Hats(joystick, packet.m_Hat, gamepad.m_HatCount);

            gamepad.m_ButtonCount = AtMost(ops.m_Parameter(joystick, JOYSTICK_PARAM_BUTTONS), MAX_GAMEPAD_BUTTON_COUNT);
            // The query delivers one byte per button while the packet stores one bit, so the bytes
            // go through a local buffer. A byte other than 1 counts as released.
            uint8_t buttons[MAX_GAMEPAD_BUTTON_COUNT];
            memset(buttons, 0, sizeof(buttons));
            ops.m_Buttons(joystick, buttons, (int32_t)gamepad.m_ButtonCount);
            for (uint32_t b = 0; b < gamepad.m_ButtonCount; ++b)
                SetGamepadButton(&packet, b, buttons[b] == 1);
        }
    }

    // The windowing layer's touch query; the desktop fills no slot.
    static bool GetTouches(Touch* touches, int32_t max, int32_t* count)
    {
        if (!g_TouchSlotsReady)
        {
            // Runs once only; a second run would wipe touches in progress and restart their
            // phases.
            InitTouchSlots(&g_TouchSlots);
            g_TouchSlotsReady = true;
        }
        return QueryTouches(&g_TouchSlots, touches, max, count);
    }

    void UpdateTouchDevice(Context* context)
    {
        Touch touches[MAX_TOUCH_POINT_COUNT];
        int32_t count = 0;
        if (!GetTouches(touches, MAX_TOUCH_POINT_COUNT, &count))
            return;
        // Reached even when no finger is down, because the query succeeds with a count of 0. The
        // device then counts as connected and its old touches are dropped.
        TouchDevice& device = context->m_TouchDevice;
        device.m_Status |= CONNECTED_BIT;
        device.m_Packet.m_TouchCount = AtMost(count, MAX_TOUCH_POINT_COUNT);
        for (uint32_t k = 0; k < device.m_Packet.m_TouchCount; ++k)
            CopyTouch(&device.m_Packet.m_Touches[k], touches[k]);
    }

    // The desktop has no accelerometer.
    static bool GetAcceleration(float*, float*, float*)
    {
        return false;
    }

    void UpdateAcceleration(Context* context)
    {
        // Cleared before asking, so the flag reflects the current answer and not an earlier
        // success.
        context->m_Flags &= ~(uint32_t)CONTEXT_FLAG_ACCELEROMETER_CONNECTED;
        AccelerationPacket& packet = context->m_AccelerationPacket;
        if (GetAcceleration(&packet.m_X, &packet.m_Y, &packet.m_Z))
            context->m_Flags |= CONTEXT_FLAG_ACCELEROMETER_CONNECTED;
    }

    // The controllers' state from the windowing library's gamepads; slot i
    // reads joystick i.
    static bool ReadWindowingGamepad(uint32_t index, RawGamepadState* out_state)
    {
        float axes[tnWindowing::GAMEPAD_STATE_AXIS_COUNT];
        uint8_t buttons[tnWindowing::GAMEPAD_STATE_BUTTON_COUNT];
        // On failure out_state is left unwritten, so the caller must check the result before using
        // it.
        if (!tnWindowing::GetGamepadState((int32_t)index, axes, buttons))
            return false;
        ConvertGamepadState(axes, buttons, out_state);
        return true;
    }

    // Like the other callback setters of the windowing layer, this one needs
    // an open window.
    static bool SetGamepadCallback(GamepadChangeCallback callback)
    {
        if (!tnWindowing::HasWindow())
            return false;
        SetGamepadChangeCallback(callback);
        return true;
    }

    bool Init(Context* context)
    {
        if (context == 0)
            return false;
        // Fails before AttachContext, so a failed Init leaves g_Context null and can be tried
        // again without Final.
        if (!tnWindowing::Init())
        {
            tnLog::Write(tnLog::LOG_SEVERITY_FATAL, LOG_DOMAIN, "glfw could not be initialized.");
            return false;
        }
        // The library has started: the controllers present now are taken as
        // known, and a device change polls them all again.
        SetGamepadStateSource(ReadWindowingGamepad);
        tnWindowing::SetJoystickChangeCallback(GamepadPollAll);
        GamepadPollAll();

        // Attached before the callbacks are registered, so each of them finds a context from its
        // first call. A callback that cannot be set is logged, but Init still returns true.
        AttachContext(context);
        if (!tnWindowing::SetCharCallback(CharacterCallback))
            tnLog::Write(tnLog::LOG_SEVERITY_FATAL, LOG_DOMAIN, "could not set glfw char callback.");
        if (!tnWindowing::SetMarkedTextCallback(MarkedTextCallback))
            tnLog::Write(tnLog::LOG_SEVERITY_FATAL, LOG_DOMAIN, "could not set glfw marked text callback.");
        if (!SetGamepadCallback(GamepadCallback))
            tnLog::Write(tnLog::LOG_SEVERITY_FATAL, LOG_DOMAIN, "could not set glfw gamepad callback.");
        return true;
    }

    void Update(Context* context)
    {
        // Events are pumped before any device is read, so the polling below works on the newest
        // state.
        tnWindowing::PollEvents();

        // An ignored keyboard never gets its connected bit here, and GetKeyboardPacket,
        // GetTextPacket and GetMarkedTextPacket all return false without it.
        if (!(context->m_Flags & CONTEXT_FLAG_IGNORE_KEYBOARD))
        {
            Keyboard& keyboard = context->m_Keyboard;
            keyboard.m_Status |= CONNECTED_BIT;
            // All keys are written on each update, pressed or not, so a released key clears its
            // bit without a release event.
            for (uint32_t k = 0; k < KEY_CODE_COUNT; ++k)
                SetKey(&keyboard.m_Packet, k, tnWindowing::GetKey((int32_t)k) == 1);
        }

        if (!(context->m_Flags & CONTEXT_FLAG_IGNORE_MOUSE))
        {
            Mouse& mouse = context->m_Mouse;
            mouse.m_Status |= CONNECTED_BIT;
            for (uint32_t b = 0; b < MAX_MOUSE_BUTTON_COUNT; ++b)
                SetMouseButton(&mouse.m_Packet, b, tnWindowing::GetMouseButton((int32_t)b) == 1);
            int32_t wheel = tnWindowing::GetMouseWheel();
            // The flag only swaps the sign: a wheel value of 3 is stored as -3.
            mouse.m_Packet.m_Wheel = (context->m_Flags & CONTEXT_FLAG_FLIP_SCROLL_DIRECTION) ? -wheel : wheel;
            tnWindowing::GetMousePos(&mouse.m_Packet.m_PositionX, &mouse.m_Packet.m_PositionY);
        }

        if (!(context->m_Flags & CONTEXT_FLAG_IGNORE_GAMEPADS))
            UpdateGamepads(context);
        if (!(context->m_Flags & CONTEXT_FLAG_IGNORE_TOUCH_DEVICE))
            UpdateTouchDevice(context);
        if (!(context->m_Flags & CONTEXT_FLAG_IGNORE_ACCELERATION))
            UpdateAcceleration(context);
    }

    void Final(Context*)
    {
        // Detaches the callbacks from the context without freeing it; DeleteContext does that and
        // has to come afterwards.
        g_Context = 0;
    }

    void EnableAccelerometer()
    {
    }

    // The desktop shows no on-screen keyboard; the request is only kept.
    static KeyboardRequest g_KeyboardRequest;

    static void ShowWindowKeyboard(bool show, int32_t type, bool autoclose)
    {
        g_KeyboardRequest.m_Show = show;
        g_KeyboardRequest.m_Type = type;
        g_KeyboardRequest.m_AutoClose = autoclose;
    }

    KeyboardRequest GetKeyboardRequest()
    {
        return g_KeyboardRequest;
    }

    void ShowKeyboard(Context*, int32_t type, bool autoclose)
    {
        // Types 0 to 3 are kept as given. A value such as -1 or 4 is logged and replaced by 0, and
        // the request still goes ahead.
        if (type < 0 || type > 3)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Unknown keyboard type %d\n", type);
            type = 0;
        }
        ShowWindowKeyboard(true, type, autoclose);
    }

    void HideKeyboard(Context*)
    {
        // Overwrites the whole request, so the type and autoclose of the last ShowKeyboard are
        // lost.
        ShowWindowKeyboard(false, 0, false);
    }

    void ResetKeyboard(Context*)
    {
    }
}
