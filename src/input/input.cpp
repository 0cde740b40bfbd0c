// The input context, the key and mouse translation tables, and bindings
// built from input-binding messages.
#include "input/input.h"

#include <new>
#include <stdlib.h>
#include <string.h>
#include "input/input_private.h"
#include "tlib/diag/log.h"

namespace tnInput
{
    // Turns input-binding messages into trigger lists and a table of actions keyed by name hash,
    // then answers value and flag queries from that table. The first NewContext builds the key and
    // mouse translation tables, which all contexts share. NewBinding makes an empty binding;
    // SetBinding fills it and may be called again to replace its contents. Each action a trigger
    // names is entered zeroed, and triggers that name the same action share one entry.
    static const char LOG_DOMAIN[] = "INPUT";

    // An entry that no range fills keeps the 0 of static storage, which differs from the -1 given
    // for an input past the table.
    static int16_t g_KeyCodes[tnInputTDF::MAX_KEY_COUNT];
    static int8_t  g_MouseButtons[tnInputTDF::MAX_MOUSE_COUNT];
    static bool    g_TablesBuilt = false;

    static void BuildTranslationTables()
    {
        // Enum value ranges and the offset that gives their HID codes; code 37
        // and the range 127 to 256 have no name.
        static const struct { uint32_t m_First, m_Last; int32_t m_Offset; } RANGES[] = {
            { tnInputTDF::KEY_SPACE, tnInputTDF::KEY_DOLLAR, 32 },
            { tnInputTDF::KEY_AMPERSAND, tnInputTDF::KEY_BACKQUOTE, 33 },
            { tnInputTDF::KEY_LBRACE, tnInputTDF::KEY_TILDE, 59 },
            { tnInputTDF::KEY_ESC, tnInputTDF::KEY_F12, 189 },
            { tnInputTDF::KEY_UP, tnInputTDF::KEY_BACK, 202 },
        };
        // The offset grows by the number of HID codes skipped before a range: from 33 to 59 for
        // the 26 codes 97 to 122, from 59 to 189 for the 130 codes 127 to 256, and from 189 to 202
        // for the 13 codes 270 to 282.
        for (const auto& range : RANGES)
            for (uint32_t v = range.m_First; v <= range.m_Last; ++v)
                g_KeyCodes[v] = (int16_t)(v + range.m_Offset);

        // The wheel directions have no HID button, so they give the same -1 as an input out of
        // range.
        g_MouseButtons[tnInputTDF::MOUSE_WHEEL_UP] = -1;
        g_MouseButtons[tnInputTDF::MOUSE_WHEEL_DOWN] = -1;
        g_MouseButtons[tnInputTDF::MOUSE_BUTTON_LEFT] = tnHID::MOUSE_BUTTON_LEFT;
        g_MouseButtons[tnInputTDF::MOUSE_BUTTON_MIDDLE] = tnHID::MOUSE_BUTTON_MIDDLE;
        g_MouseButtons[tnInputTDF::MOUSE_BUTTON_RIGHT] = tnHID::MOUSE_BUTTON_RIGHT;
        // Numbered buttons overlap the named ones: button 1 gives 0 like left, button 2 gives 1
        // like right, button 3 gives 2 like middle.
        for (uint32_t b = 0; b < 8; ++b)
            g_MouseButtons[tnInputTDF::MOUSE_BUTTON_1 + b] = (int8_t)b;
        g_TablesBuilt = true;
    }

    // Needs a NewContext call beforehand; until then the table holds only zeros.
    int32_t GetKeyCode(uint32_t input)
    {
        return input < tnInputTDF::MAX_KEY_COUNT ? g_KeyCodes[input] : -1;
    }

    int32_t GetMouseButton(uint32_t input)
    {
        return input < tnInputTDF::MAX_MOUSE_COUNT ? g_MouseButtons[input] : -1;
    }

    NewContextParams::NewContextParams()
    {
        // Clears the HID context pointer and both repeat times at once, which requires the struct
        // to stay plain data.
        memset(this, 0, sizeof(*this));
    }

    Context* NewContext(const NewContextParams& params)
    {
        if (!g_TablesBuilt)
            BuildTranslationTables();
        Context* context = new Context;
        context->m_HidContext = params.m_HidContext;
        context->m_RepeatDelay = params.m_RepeatDelay;
        context->m_RepeatInterval = params.m_RepeatInterval;
        // Fixed here rather than taken from the parameters; SetRepeat does not touch it.
        context->m_PressThreshold = 0.9f;
        return context;
    }

    // Delete the context's bindings first, since DeleteBinding reads the HID context through
    // binding->m_Context.
    void DeleteContext(Context* context)
    {
        delete context;
    }

    void SetRepeat(Context* context, float delay, float interval)
    {
        context->m_RepeatDelay = delay;
        context->m_RepeatInterval = interval;
    }

    Binding* NewBinding(Context* context)
    {
        Binding* binding = new Binding;
        binding->m_Context = context;
        binding->m_KeyTriggers = 0;
        binding->m_MouseTriggers = 0;
        binding->m_TouchTriggers = 0;
        binding->m_AccelerationState = 0;
        binding->m_TextTriggers = 0;
        binding->m_GamepadTriggers = 0;
        binding->m_GamepadTriggerCount = 0;
        binding->m_GamepadBindings.SetCapacity(MAX_GAMEPAD_BINDING_COUNT);
        binding->m_Actions.SetCapacity(ACTION_TABLE_BUCKETS, MAX_ACTION_COUNT);
        // The HID context keeps one user data pointer, so the newest binding replaces an earlier
        // one as the argument of the connectivity callback.
        tnHID::SetGamepadConnectivityUserdata(context->m_HidContext, binding);
        return binding;
    }

    // Each m_Action is a strdup copy owned by the binding. Resetting the pointer and count lets
    // this run again on an already emptied binding.
    static void FreeGamepadTriggers(Binding* binding)
    {
        for (uint32_t i = 0; i < binding->m_GamepadTriggerCount; ++i)
            free(binding->m_GamepadTriggers[i].m_Action);
        free(binding->m_GamepadTriggers);
        binding->m_GamepadTriggers = 0;
        binding->m_GamepadTriggerCount = 0;
    }

    static void DeleteGamepadBindings(Binding* binding)
    {
        for (GamepadBinding* gamepad_binding : binding->m_GamepadBindings)
            DeleteGamepadBinding(gamepad_binding);
        binding->m_GamepadBindings.SetSize(0);
    }

    void DeleteBinding(Binding* binding)
    {
        if (binding == 0)
            return;
        tnHID::Context* hid = binding->m_Context->m_HidContext;
        // Another binding may have registered since, and its pointer must survive. If this one is
        // still registered it is withdrawn before being freed, so the callback is not handed a
        // dead binding.
        if (hid != 0 && tnHID::GetGamepadConnectivityUserdata(hid) == binding)
            tnHID::SetGamepadConnectivityUserdata(hid, 0);
        delete binding->m_KeyTriggers;
        delete binding->m_MouseTriggers;
        delete binding->m_TouchTriggers;
        delete binding->m_TextTriggers;
        delete binding->m_AccelerationState;
        DeleteGamepadBindings(binding);
        FreeGamepadTriggers(binding);
        delete binding;
    }

    // Put asserts on a full table even for a key it holds, so a held action
    // is zeroed in place.
    static void ResetAction(ActionTable& actions, tnHash64 id)
    {
        Action* held = actions.Get(id);
        if (held)
        {
            memset(held, 0, sizeof(*held));
            return;
        }
        Action action;
        memset(&action, 0, sizeof(action));
        actions.Put(id, action);
    }

    // False when the table is full and does not hold the id yet: the action is
    // refused with its name and its trigger dropped; the rest of the binding
    // stays.
    template <typename T>
    static bool HasRoomFor(const tnHashTable64<T>& table, tnHash64 id, const char* name)
    {
        // An id already in the table needs no new entry, so it passes even when the table is full.
        if (table.Get(id) != 0 || !table.Full())
            return true;
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                     "Action '%s' could not be added, the binding already holds %d actions.", name, MAX_ACTION_COUNT);
        return false;
    }

    // Refills or deletes one trigger set (key, mouse, touch or text) from the
    // message's triggers of that kind.
    template <typename SET, typename MESSAGE_TRIGGER>
    static void SetTriggers(Binding* binding, SET** set, const tnTDF::RepeatedField<MESSAGE_TRIGGER>& triggers)
    {
        uint32_t n = triggers.m_ArrayCount;
        if (n == 0)
        {
            // A null set is how SetBinding recognises a kind without triggers.
            delete *set;
            *set = 0;
            return;
        }
        if (*set == 0)
            *set = new SET();
        tnArray<Trigger>& list = (*set)->m_Triggers;
        // Emptied before any growth, and grown only when too small, so an existing set reuses its
        // storage. Room for n entries covers every Push below.
        list.SetSize(0);
        if (list.Capacity() < n)
            list.SetCapacity(n);
        for (uint32_t i = 0; i < n; ++i)
        {
            Trigger trigger;
            trigger.m_Input = (uint32_t)triggers[i].m_Input;
            trigger.m_ActionId = tnHashString64(triggers[i].m_Action);
            // A refused trigger is skipped, so the list can end up shorter than n.
            if (!HasRoomFor(binding->m_Actions, trigger.m_ActionId, triggers[i].m_Action))
                continue;
            // Three triggers of which two name the same action give three list entries but two
            // actions.
            ResetAction(binding->m_Actions, trigger.m_ActionId);
            list.Push(trigger);
        }
    }

    // Copies the gamepad triggers; those past the action limit of a gamepad
    // binding's table are refused here, once, instead of at every connection.
    static void SetGamepadTriggers(Binding* binding, const tnTDF::RepeatedField<tnInputTDF::GamepadTrigger>& triggers)
    {
        // Runs before the empty check so that a message without gamepad triggers also drops the
        // old ones.
        FreeGamepadTriggers(binding);
        uint32_t n = triggers.m_ArrayCount;
        if (n == 0)
            return;
        // Sized for the case that nothing is refused. Accepted triggers are packed from the front:
        // with one of three refused, two entries are used and count is 2.
        binding->m_GamepadTriggers = (GamepadTrigger*)calloc(n, sizeof(GamepadTrigger));
        // Counts distinct actions in a table of the same capacity.
        tnHashTable64<uint8_t> seen;
        seen.SetCapacity(ACTION_TABLE_BUCKETS, MAX_ACTION_COUNT);
        uint32_t count = 0;
        for (uint32_t i = 0; i < n; ++i)
        {
            const char* name = triggers[i].m_Action;
            tnHash64 id = tnHashString64(name);
            if (!HasRoomFor(seen, id, name))
                continue;
            if (seen.Get(id) == 0)
                seen.Put(id, 1);
            GamepadTrigger& trigger = binding->m_GamepadTriggers[count++];
            trigger.m_Input = (uint32_t)triggers[i].m_Input;
            // Gamepad triggers keep the name itself, where the other kinds keep only its hash.
            // FreeGamepadTriggers releases the copy.
            trigger.m_Action = strdup(name);
        }
        binding->m_GamepadTriggerCount = count;
    }

    void SetBinding(Binding* binding, const tnInputTDF::InputBinding* message)
    {
        // Comes before the SetTriggers calls, which add their actions to this table; clearing
        // later would lose them.
        binding->m_Actions.Clear();
        // Entered while the table is empty, so action 0 has its place before named actions can
        // fill it. The later resets of id 0 find it held and merely zero it again.
        ResetAction(binding->m_Actions, 0);

        SetTriggers(binding, &binding->m_KeyTriggers, message->m_KeyTrigger);
        // Fetched on every call because SetTriggers may just have created the set.
        if (binding->m_KeyTriggers)
            binding->m_KeyTriggers->m_Keyboard = tnHID::GetKeyboard(binding->m_Context->m_HidContext, 0);

        SetTriggers(binding, &binding->m_MouseTriggers, message->m_MouseTrigger);
        if (binding->m_MouseTriggers)
        {
            binding->m_MouseTriggers->m_Mouse = tnHID::GetMouse(binding->m_Context->m_HidContext, 0);
            ResetAction(binding->m_Actions, 0);
        }

        SetGamepadTriggers(binding, message->m_GamepadTrigger);
        if (binding->m_GamepadTriggerCount != 0)
        {
            // The old gamepad bindings go first, since a fresh one is made for each slot from the
            // new triggers.
            DeleteGamepadBindings(binding);
            for (uint32_t i = 0; i < tnHID::MAX_GAMEPAD_SLOT_COUNT; ++i)
            {
                GamepadBinding* gamepad_binding = NewGamepadBinding(binding, (uint8_t)i);
                // A slot that yields no binding is skipped, so a position in the array is not a
                // slot number. A binding that finds the array full is deleted at once, as nothing
                // else would own it.
                if (gamepad_binding && !binding->m_GamepadBindings.Full())
                    binding->m_GamepadBindings.Push(gamepad_binding);
                else if (gamepad_binding)
                    DeleteGamepadBinding(gamepad_binding);
            }
        }

        SetTriggers(binding, &binding->m_TouchTriggers, message->m_TouchTrigger);
        if (binding->m_TouchTriggers)
        {
            binding->m_TouchTriggers->m_TouchDevice = tnHID::GetTouchDevice(binding->m_Context->m_HidContext, 0);
            ResetAction(binding->m_Actions, 0);
        }

        SetTriggers(binding, &binding->m_TextTriggers, message->m_TextTrigger);
        if (binding->m_TextTriggers)
            ResetAction(binding->m_Actions, 0);

        // Needs no trigger in the message. It is created by the first SetBinding and kept by later
        // ones until DeleteBinding.
        if (binding->m_AccelerationState == 0)
            binding->m_AccelerationState = new AccelerationState();
    }

    static const Action* FindAction(ActionTable& actions, tnHash64 id)
    {
        return actions.Get(id);
    }

    // An unknown action reads as 0, the same as one at rest, so callers need not check that a name
    // is bound.
    static float ValueOf(const Action* action)
    {
        return action ? action->m_Value : 0.0f;
    }

    static bool FlagOf(const Action* action, uint32_t flag)
    {
        return action != 0 && (action->m_Flags & flag) != 0;
    }

    float GetValue(Binding* binding, tnHash64 id) { return ValueOf(FindAction(binding->m_Actions, id)); }
    bool Pressed(Binding* binding, tnHash64 id) { return FlagOf(FindAction(binding->m_Actions, id), ACTION_FLAG_PRESSED); }
    bool Released(Binding* binding, tnHash64 id) { return FlagOf(FindAction(binding->m_Actions, id), ACTION_FLAG_RELEASED); }
    bool Repeated(Binding* binding, tnHash64 id) { return FlagOf(FindAction(binding->m_Actions, id), ACTION_FLAG_REPEATED); }
    // Gamepad bindings have action tables of their own. SetGamepadTriggers adds nothing to the
    // Binding's table, so an action named only by gamepad triggers has to be asked of a
    // GamepadBinding.
    float GetValue(GamepadBinding* binding, tnHash64 id) { return ValueOf(FindAction(binding->m_Actions, id)); }
    bool Pressed(GamepadBinding* binding, tnHash64 id) { return FlagOf(FindAction(binding->m_Actions, id), ACTION_FLAG_PRESSED); }
    bool Released(GamepadBinding* binding, tnHash64 id) { return FlagOf(FindAction(binding->m_Actions, id), ACTION_FLAG_RELEASED); }
    bool Repeated(GamepadBinding* binding, tnHash64 id) { return FlagOf(FindAction(binding->m_Actions, id), ACTION_FLAG_REPEATED); }
}
