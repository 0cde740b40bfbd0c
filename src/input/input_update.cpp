// The per-frame binding update: triggers into action values, then pressed,
// released and repeated from the threshold and the repeat timing.
#include <math.h>
#include <string.h>
#include "input/input.h"
#include "input/input_private.h"
#include "tlib/core/dstrings.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"

namespace tnInput
{
    // Runs one frame of input for a binding and reports the outcome. Each update first moves the
    // old values aside, then lets the keyboard, text, mouse, gamepad and touch triggers write this
    // frame's values into the action tables. Mouse position and acceleration are gathered in a
    // shared update context. A final pass over every action compares the new value with the
    // previous one to derive the pressed, released and repeated flags, and fills in position and
    // acceleration. Afterwards the active actions can be visited through a callback, first the
    // binding's own and then those of each gamepad.
    static const char LOG_DOMAIN[] = "INPUT";

    // These flags describe a single frame and are cleared by ResetAction. Pressed, released and
    // repeated are missing because UpdateAction rewrites them itself, and ACTION_FLAG_GAMEPAD
    // because it marks what the action belongs to.
    enum
    {
        FRAME_FLAGS = ACTION_FLAG_GAMEPAD_DISCONNECTED | ACTION_FLAG_GAMEPAD_CONNECTED | ACTION_FLAG_GAMEPAD_PACKET
                    | ACTION_FLAG_POSITION_SET | ACTION_FLAG_ACCELERATION_SET,
    };

    // Has to run before any trigger is evaluated, or the largest magnitude would be taken against
    // last frame's value. Touches and text bytes stay in place; the zeroed counts are what make
    // them invalid.
    static void ResetAction(void*, const tnHash64*, Action* action)
    {
        action->m_PrevValue = action->m_Value;
        action->m_Value = 0.0f;
        action->m_TouchCount = 0;
        action->m_TextCount = 0;
        action->m_HasText = 0;
        action->m_Flags &= ~(uint32_t)FRAME_FLAGS;
    }

    void ResetActions(ActionTable& actions)
    {
        actions.Iterate<void>(ResetAction, 0);
    }

    // Keeps the value of largest magnitude among the action's triggers.
    static void Offer(ActionTable& actions, tnHash64 id, float v)
    {
        Action* action = actions.Get(id);
        // The comparison is strict, so the first of two equal magnitudes stays: 0.5 followed by
        // -0.5 keeps 0.5, while -0.8 would replace it with its sign intact.
        if (action != 0 && fabsf(v) > fabsf(action->m_Value))
            action->m_Value = v;
    }

    // Offers 1 for a held key and 0 otherwise. If there is no packet, nothing is offered, so the
    // actions keep the 0 from the reset and a key held before reads as released.
    static void UpdateKeys(Binding* binding)
    {
        KeyTriggers* set = binding->m_KeyTriggers;
        if (set == 0 || !tnHID::GetKeyboardPacket(set->m_Keyboard, &set->m_Packet))
            return;
        for (const Trigger& trigger : set->m_Triggers)
        {
            int32_t key = GetKeyCode(trigger.m_Input);
            // The sign is tested first because -1, the code of an unknown key, would turn into a
            // huge index in the cast.
            float v = key >= 0 && tnHID::GetKey(&set->m_Packet, (uint32_t)key) ? 1.0f : 0.0f;
            Offer(binding->m_Actions, trigger.m_ActionId, v);
        }
        set->m_PreviousPacket = set->m_Packet;
    }

    // Longer texts are cut to the buffer, so 300 bytes leave the first 256. No terminator is
    // written, and readers have to rely on m_TextCount.
    static void CopyText(Action* action, const char* text, uint32_t size)
    {
        if (size > MAX_ACTION_TEXT_SIZE)
            size = MAX_ACTION_TEXT_SIZE;
        memcpy(action->m_Text, text, size);
        action->m_TextCount = size;
    }

    // Hands a text to every text trigger of that input.
    static void DeliverText(Binding* binding, uint32_t input, const char* text, uint32_t size, bool has_text)
    {
        for (const Trigger& trigger : binding->m_TextTriggers->m_Triggers)
        {
            Action* action = binding->m_Actions.Get(trigger.m_ActionId);
            if (action == 0 || trigger.m_Input != input)
                continue;
            CopyText(action, text, size);
            action->m_HasText = has_text;
        }
    }

    static void UpdateText(Binding* binding)
    {
        TextTriggers* set = binding->m_TextTriggers;
        if (set == 0)
            return;
        tnHID::Context* hid = binding->m_Context->m_HidContext;
        // The reference is bound before the packet is read, but it names the same storage, so it
        // shows the new text once the call has succeeded.
        const tnHID::TextPacket& text = set->m_TextPacket;
        if (tnHID::GetTextPacket(hid, &set->m_TextPacket))
            DeliverText(binding, tnInputTDF::TEXT, text.m_Text, text.m_Size, text.m_Size != 0);
        const tnHID::MarkedTextPacket& marked = set->m_MarkedTextPacket;
        // Marked text can count as present with a size of 0. The action then still has m_HasText
        // set, so IsActive lets the callback learn that the marked text is now empty.
        if (tnHID::GetMarkedTextPacket(hid, &set->m_MarkedTextPacket))
            DeliverText(binding, tnInputTDF::MARKED_TEXT, marked.m_Text, marked.m_Size, marked.m_HasText || marked.m_Size != 0);
    }

    // Reduces a wheel difference to 0 or 1, however many steps it covers. Going from 5 to 8 gives
    // 3 for wheel up, which becomes 1, and -3 for wheel down, which becomes 0.
    static float Clamp01(int32_t v)
    {
        return v < 0 ? 0.0f : (v > 1 ? 1.0f : (float)v);
    }

    // Besides offering button and wheel values, this puts the mouse position into the context for
    // UpdateAction to hand to the actions. Without a packet the context keeps its zeros and no
    // position flag.
    static void UpdateMouse(Binding* binding, UpdateContext* context)
    {
        MouseTriggers* set = binding->m_MouseTriggers;
        if (set == 0 || !tnHID::GetMousePacket(set->m_Mouse, &set->m_Packet))
            return;
        const tnHID::MousePacket& current = set->m_Packet;
        const tnHID::MousePacket& previous = set->m_PreviousPacket;
        context->m_X = current.m_PositionX;
        context->m_Y = current.m_PositionY;
        // Movement is the difference between two packets: from x 100 to x 90 gives -10. That is
        // why the previous packet may only be overwritten at the end.
        context->m_DX = current.m_PositionX - previous.m_PositionX;
        context->m_DY = current.m_PositionY - previous.m_PositionY;
        context->m_Flags |= UPDATE_CONTEXT_POSITION;
        for (const Trigger& trigger : set->m_Triggers)
        {
            float v;
            if (trigger.m_Input == tnInputTDF::MOUSE_WHEEL_UP)
                v = Clamp01(current.m_Wheel - previous.m_Wheel);
            else if (trigger.m_Input == tnInputTDF::MOUSE_WHEEL_DOWN)
                v = Clamp01(previous.m_Wheel - current.m_Wheel);
            else
            {
                int32_t button = GetMouseButton(trigger.m_Input);
                v = button >= 0 && tnHID::GetMouseButton(&current, (uint32_t)button) ? 1.0f : 0.0f;
            }
            Offer(binding->m_Actions, trigger.m_ActionId, v);
        }
        set->m_PreviousPacket = set->m_Packet;
    }

    // Handles three kinds of trigger: connection changes, the raw packet, and inputs read through
    // the config. The first two report through flags and leave the value at 0.
    static void EvaluateGamepadTriggers(GamepadBinding* gamepad_binding, const GamepadConfig& config)
    {
        const tnHID::GamepadPacket& packet = gamepad_binding->m_Packet;
        for (const Trigger& trigger : gamepad_binding->m_Triggers)
        {
            Action* action = gamepad_binding->m_Actions.Get(trigger.m_ActionId);
            if (action == 0)
                continue;
            const uint32_t t = trigger.m_Input;
            if ((t == tnInputTDF::GAMEPAD_CONNECTED && packet.m_GamepadConnected)
                || (t == tnInputTDF::GAMEPAD_DISCONNECTED && packet.m_GamepadDisconnected))
            {
                // Both flags are cleared first, so the action shows just the state of this packet
                // even if several triggers share it.
                action->m_Flags &= ~(uint32_t)(ACTION_FLAG_GAMEPAD_DISCONNECTED | ACTION_FLAG_GAMEPAD_CONNECTED);
                if (packet.m_GamepadDisconnected)
                    action->m_Flags |= ACTION_FLAG_GAMEPAD_DISCONNECTED;
                if (packet.m_GamepadConnected)
                {
                    action->m_Flags |= ACTION_FLAG_GAMEPAD_CONNECTED;
                    const char* name = "";
                    tnHID::GetGamepadDeviceName(gamepad_binding->m_Gamepad, &name);
                    size_t length = tnStrCopy(action->m_Text, name, MAX_ACTION_TEXT_SIZE);
                    // The count stays at 255 or less, which leaves room for the terminator in the
                    // 256 byte buffer and does not count it.
                    action->m_TextCount = (uint32_t)(length < MAX_ACTION_TEXT_SIZE ? length : MAX_ACTION_TEXT_SIZE - 1);
                }
                continue;
            }
            if (t == tnInputTDF::GAMEPAD_RAW)
            {
                action->m_GamepadPacket = packet;
                action->m_Flags |= ACTION_FLAG_GAMEPAD_PACKET;
                continue;
            }
            // The connection and raw triggers are dealt with above; what remains must be a valid
            // index into m_Inputs.
            if (t >= (uint32_t)tnInputTDF::MAX_GAMEPAD_COUNT)
                continue;
            const GamepadInput& input = config.m_Inputs[t];
            // With the raw map every input ends here, so just the connection and raw packet
            // triggers have an effect.
            if (input.m_Index == GAMEPAD_INPUT_UNMAPPED)
                continue;
            float v = GetGamepadInputValue(&packet, input);
            if (fabsf(v) > fabsf(action->m_Value))
                action->m_Value = v;
            bool axis = (input.m_Flags & GAMEPAD_INPUT_TYPE_MASK) == tnInputTDF::GAMEPAD_TYPE_AXIS;
            // Compares the value kept so far with last frame's. Moving from 0.4 to 0.5 sets the
            // flag and holding 0.5 clears it. A stick returning to 0 also sets it, so IsActive
            // still reports that frame.
            if (axis && action->m_Value != action->m_PrevValue)
                action->m_Flags |= ACTION_FLAG_GAMEPAD_AXIS_CHANGED;
            else
                action->m_Flags &= ~(uint32_t)ACTION_FLAG_GAMEPAD_AXIS_CHANGED;
        }
    }

    // Polls the connection state and compares it with the last update to find changes. The actions
    // are reset before anything can return, so those of an absent gamepad fall to 0 instead of
    // holding their last value.
    static void UpdateGamepad(Context* context, GamepadBinding* gamepad_binding)
    {
        ResetActions(gamepad_binding->m_Actions);
        bool connected = tnHID::IsGamepadConnected(gamepad_binding->m_Gamepad);
        bool was_connected = (gamepad_binding->m_Flags & GAMEPAD_BINDING_CONNECTED) != 0;
        if (!was_connected && connected)
        {
            const char* name = "";
            tnHID::GetGamepadDeviceName(gamepad_binding->m_Gamepad, &name);
            // The name is hashed only when the gamepad appears; later frames look up the config by
            // the stored id. Clearing the warned flag allows one new warning per connection.
            gamepad_binding->m_DeviceId = tnHashString32(name);
            gamepad_binding->m_Flags |= GAMEPAD_BINDING_CONNECTED;
            gamepad_binding->m_Flags &= ~GAMEPAD_BINDING_MAP_WARNED;
        }
        else
        {
            if (connected)
                gamepad_binding->m_Flags |= GAMEPAD_BINDING_CONNECTED;
            else
                gamepad_binding->m_Flags &= ~GAMEPAD_BINDING_CONNECTED;
            // A gamepad lost since the last update still goes on once, so that its packet can fire
            // the disconnected triggers. From the next update on it stops here.
            if (!was_connected)
                return;
        }

        const GamepadConfig* config = GetGamepadConfig(context, gamepad_binding->m_DeviceId);
        if (config == 0)
        {
            if (!(gamepad_binding->m_Flags & GAMEPAD_BINDING_MAP_WARNED))
            {
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "No gamepad map registered for gamepad %d, not used.",
                             (int)gamepad_binding->m_Index);
                gamepad_binding->m_Flags |= GAMEPAD_BINDING_MAP_WARNED;
            }
            return;
        }
        tnHID::GetGamepadPacket(gamepad_binding->m_Gamepad, &gamepad_binding->m_Packet);
        // Applied to the stored packet before the triggers run, so actions that receive the raw
        // packet see the zeroed sticks too.
        ApplyDeadZone(*config, &gamepad_binding->m_Packet);
        EvaluateGamepadTriggers(gamepad_binding, *config);
        gamepad_binding->m_PreviousPacket = gamepad_binding->m_Packet;
    }

    // Copies the touches into each touch action. The count is limited to the size of the array,
    // which bounds the copy below.
    static void UpdateTouch(Binding* binding)
    {
        TouchTriggers* set = binding->m_TouchTriggers;
        if (set == 0 || !tnHID::GetTouchDevicePacket(set->m_TouchDevice, &set->m_Packet))
            return;
        const tnHID::TouchDevicePacket& packet = set->m_Packet;
        uint32_t count = packet.m_TouchCount < (uint32_t)tnHID::MAX_TOUCH_POINT_COUNT ? packet.m_TouchCount : (uint32_t)tnHID::MAX_TOUCH_POINT_COUNT;
        for (const Trigger& trigger : set->m_Triggers)
        {
            Action* action = binding->m_Actions.Get(trigger.m_ActionId);
            if (action == 0)
                continue;
            action->m_Value = 0.0f;
            for (uint32_t k = 0; k < count; ++k)
            {
                const tnHID::Touch& touch = packet.m_Touches[k];
                action->m_Touch[k] = touch;
                // A touch in one of these phases sets the value to 1. If all touches have ended
                // the value is 0, but m_TouchCount keeps the action active so the callback sees
                // the end.
                if (touch.m_Phase == tnHID::TOUCH_PHASE_BEGAN || touch.m_Phase == tnHID::TOUCH_PHASE_MOVED
                    || touch.m_Phase == tnHID::TOUCH_PHASE_STATIONARY)
                    action->m_Value = 1.0f;
                // The first touch supplies the action's position. Its flag tells UpdateAction not
                // to overwrite it with the mouse position from the context.
                if (k == 0)
                {
                    action->m_X = touch.m_X;
                    action->m_Y = touch.m_Y;
                    action->m_DX = touch.m_DX;
                    action->m_DY = touch.m_DY;
                    action->m_Flags |= ACTION_FLAG_POSITION_SET;
                }
            }
            action->m_TouchCount = (int32_t)count;
        }
        set->m_PreviousPacket = set->m_Packet;
    }

    // Puts the reading into the context rather than into an action, since UpdateAction passes it
    // on to every action. The flag is set only when a packet was read this frame.
    static void UpdateAcceleration(Binding* binding, UpdateContext* context)
    {
        AccelerationState* state = binding->m_AccelerationState;
        if (state == 0)
            return;
        context->m_Flags &= ~(uint32_t)UPDATE_CONTEXT_ACCELERATION;
        tnHID::Context* hid = binding->m_Context->m_HidContext;
        if (!tnHID::IsAccelerometerConnected(hid) || !tnHID::GetAccelerationPacket(hid, &state->m_Packet))
            return;
        context->m_AccX = state->m_Packet.m_X;
        context->m_AccY = state->m_Packet.m_Y;
        context->m_AccZ = state->m_Packet.m_Z;
        context->m_Flags |= UPDATE_CONTEXT_ACCELERATION;
        state->m_PreviousPacket = state->m_Packet;
    }

    // Expects final values for this frame and the previous value saved by ResetAction. Pressed and
    // released are crossings of the threshold: with a threshold of 0.5, going from 0.3 to 0.7 is a
    // press, from 0.7 to 0.3 a release, and 0.7 to 0.8 neither.
    void UpdateAction(const UpdateContext& context, Action& action)
    {
        const float threshold = context.m_Context->m_PressThreshold;
        bool pressed = action.m_PrevValue < threshold && action.m_Value >= threshold;
        bool released = action.m_PrevValue >= threshold && action.m_Value < threshold;
        action.m_Flags &= ~(uint32_t)(ACTION_FLAG_PRESSED | ACTION_FLAG_RELEASED | ACTION_FLAG_REPEATED);
        if (pressed)
            action.m_Flags |= ACTION_FLAG_PRESSED;
        if (released)
            action.m_Flags |= ACTION_FLAG_RELEASED;

        if (action.m_Value > 0.0f)
        {
            // The press itself counts as the first repeat and starts the delay. With a delay of
            // 0.5, an interval of 0.25 and updates of 0.125 seconds, the next repeat comes four
            // updates later and then one every second update.
            if (pressed)
            {
                action.m_Flags |= ACTION_FLAG_REPEATED;
                action.m_RepeatTimer = context.m_Context->m_RepeatDelay;
            }
            else
            {
                action.m_RepeatTimer -= context.m_DT;
                if (action.m_RepeatTimer <= 0.0f)
                {
                    action.m_Flags |= ACTION_FLAG_REPEATED;
                    // Adding the interval instead of assigning it carries the overshoot along: a
                    // timer at -0.05 with an interval of 0.2 restarts at 0.15, so repeats do not
                    // drift. At most one repeat is raised per update.
                    action.m_RepeatTimer += context.m_Context->m_RepeatInterval;
                }
            }
        }

        // Actions without a position of their own take the one in the context. The flag is set
        // only if the mouse delivered a packet; otherwise the coordinates are zeros and the flag
        // stays clear.
        if (!(action.m_Flags & ACTION_FLAG_POSITION_SET))
        {
            action.m_X = context.m_X;
            action.m_Y = context.m_Y;
            action.m_DX = context.m_DX;
            action.m_DY = context.m_DY;
            if (context.m_Flags & UPDATE_CONTEXT_POSITION)
                action.m_Flags |= ACTION_FLAG_POSITION_SET;
        }
        if (!(action.m_Flags & ACTION_FLAG_ACCELERATION_SET))
        {
            action.m_AccX = context.m_AccX;
            action.m_AccY = context.m_AccY;
            action.m_AccZ = context.m_AccZ;
            if (context.m_Flags & UPDATE_CONTEXT_ACCELERATION)
                action.m_Flags |= ACTION_FLAG_ACCELERATION_SET;
        }
    }

    // Adapts UpdateAction to the signature that the table iteration calls.
    static void UpdateActionEntry(const UpdateContext* context, const tnHash64*, Action* action)
    {
        UpdateAction(*context, *action);
    }

    // The order matters: reset, then all devices, then the pass over the actions, which needs both
    // the final values and a filled context. Gamepad actions are reset in UpdateGamepad instead of
    // here.
    void UpdateBinding(Binding* binding, float dt)
    {
        TN_PROFILE("Input", "UpdateBinding");
        ResetActions(binding->m_Actions);

        UpdateContext context;
        // Zeroed so that a device that is missing or gives no packet leaves its values at 0 and
        // its flag clear.
        memset(&context, 0, sizeof(context));
        context.m_DT = dt;
        context.m_Context = binding->m_Context;

        UpdateKeys(binding);
        UpdateText(binding);
        UpdateMouse(binding, &context);
        for (GamepadBinding* gamepad_binding : binding->m_GamepadBindings)
            UpdateGamepad(binding->m_Context, gamepad_binding);
        UpdateTouch(binding);
        UpdateAcceleration(binding, &context);

        binding->m_Actions.Iterate<const UpdateContext>(UpdateActionEntry, &context);
        for (GamepadBinding* gamepad_binding : binding->m_GamepadBindings)
            gamepad_binding->m_Actions.Iterate<const UpdateContext>(UpdateActionEntry, &context);
    }

    // Iterate passes a single pointer, so the callback and its user data travel together.
    struct ForEachContext
    {
        ActionCallback m_Callback;
        void*          m_UserData;
    };

    // The event flags matter when the value is 0, as in the frame of a release. Repeated is not
    // among them because it is raised only while the value is above 0, which already counts as
    // active.
    static bool IsActive(tnHash64 id, const Action& action)
    {
        const uint32_t EVENT_FLAGS = ACTION_FLAG_PRESSED | ACTION_FLAG_RELEASED | ACTION_FLAG_GAMEPAD_DISCONNECTED
                                   | ACTION_FLAG_GAMEPAD_CONNECTED | ACTION_FLAG_GAMEPAD_PACKET
                                   | ACTION_FLAG_GAMEPAD_AXIS_CHANGED;
        // A NaN value compares unequal to 0 and counts as active.
        if (!(action.m_Value == 0.0f) || (action.m_Flags & EVENT_FLAGS) || action.m_TouchCount > 0 || action.m_HasText)
            return true;
        // UpdateAction copies mouse movement and acceleration into every action, so these alone
        // activate just the action with id 0. Otherwise moving the mouse by one pixel would report
        // them all.
        return id == 0 && (action.m_DX != 0 || action.m_DY != 0 || (action.m_Flags & ACTION_FLAG_ACCELERATION_SET));
    }

    static void VisitAction(ForEachContext* context, const tnHash64* id, Action* action)
    {
        if (IsActive(*id, *action))
            context->m_Callback(*id, action, context->m_UserData);
    }

    // An action id can be reported several times in one call, once for each table in which it is
    // active. ACTION_FLAG_GAMEPAD and m_GamepadIndex tell the callback which gamepad an action
    // came from.
    void ForEachActive(Binding* binding, ActionCallback callback, void* user_data)
    {
        ForEachContext context = { callback, user_data };
        binding->m_Actions.Iterate(VisitAction, &context);
        for (GamepadBinding* gamepad_binding : binding->m_GamepadBindings)
            gamepad_binding->m_Actions.Iterate(VisitAction, &context);
    }
}
