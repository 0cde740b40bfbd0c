// The HID context: devices, packet copies and the writers back ends use.
#include "hid/hid.h"

#include <stdlib.h>
#include <string.h>
#include "hid/hid_private.h"
#include "tlib/codec/utf8.h"

namespace tnHID
{
    // Holds the input state that back ends write and the application reads. Writers change the
    // packets inside the context, and getters hand out copies, so a caller's packet does not
    // change under it. Most device getters refuse until the back end has set the connected bit.
    // Reading text, marked text or a gamepad packet also consumes it: the text or the connectivity
    // flags are cleared, so each is delivered once and should have a single reader. Null pointers
    // and out-of-range indices are mostly answered with false, 0 or no action.
    NewContextParams::NewContextParams()
    {
        // All zero means that no device is ignored, scrolling is not flipped and there is no
        // connectivity callback.
        memset(this, 0, sizeof(*this));
    }

    Context* NewContext(const NewContextParams& params)
    {
        // Zeroed memory is the valid start state: devices disconnected, packets empty, flags clear
        // and the connectivity user data null.
        Context* context = (Context*)calloc(1, sizeof(Context));
        if (params.m_IgnoreMouse)
            context->m_Flags |= CONTEXT_FLAG_IGNORE_MOUSE;
        if (params.m_IgnoreKeyboard)
            context->m_Flags |= CONTEXT_FLAG_IGNORE_KEYBOARD;
        if (params.m_IgnoreGamepads)
            context->m_Flags |= CONTEXT_FLAG_IGNORE_GAMEPADS;
        if (params.m_IgnoreTouchDevice)
            context->m_Flags |= CONTEXT_FLAG_IGNORE_TOUCH_DEVICE;
        if (params.m_IgnoreAcceleration)
            context->m_Flags |= CONTEXT_FLAG_IGNORE_ACCELERATION;
        if (params.m_FlipScrollDirection)
            context->m_Flags |= CONTEXT_FLAG_FLIP_SCROLL_DIRECTION;
        context->m_GamepadConnectivityCallback = params.m_GamepadConnectivityCallback;
        return context;
    }

    // Frees the context without detaching it from the back end. Final must run first, or the
    // windowing callbacks would write into freed memory.
    void DeleteContext(Context* context)
    {
        free(context);
    }

    Gamepad* GetGamepad(Context* context, uint8_t index)
    {
        // The slots are a fixed array, so a valid index returns a pointer even when no pad is
        // connected; ask IsGamepadConnected for that. The pointer lives as long as the context.
        if (context == 0 || index >= MAX_GAMEPAD_SLOT_COUNT)
            return 0;
        return &context->m_Gamepads[index];
    }

    Keyboard* GetKeyboard(Context* context, uint8_t index)
    {
        // There is one keyboard, so any index but 0 gives null. The mouse and the touch device
        // work the same way.
        return context != 0 && index == 0 ? &context->m_Keyboard : 0;
    }

    Mouse* GetMouse(Context* context, uint8_t index)
    {
        return context != 0 && index == 0 ? &context->m_Mouse : 0;
    }

    TouchDevice* GetTouchDevice(Context* context, uint8_t index)
    {
        return context != 0 && index == 0 ? &context->m_TouchDevice : 0;
    }

    bool IsGamepadConnected(Gamepad* gamepad)
    {
        return gamepad != 0 && (gamepad->m_Status & CONNECTED_BIT) != 0;
    }

    bool IsKeyboardConnected(Keyboard* keyboard)
    {
        return keyboard != 0 && (keyboard->m_Status & CONNECTED_BIT) != 0;
    }

    bool IsMouseConnected(Mouse* mouse)
    {
        return mouse != 0 && (mouse->m_Status & CONNECTED_BIT) != 0;
    }

    bool IsTouchDeviceConnected(TouchDevice* device)
    {
        return device != 0 && (device->m_Status & CONNECTED_BIT) != 0;
    }

    bool IsAccelerometerConnected(Context* context)
    {
        // The accelerometer has no device struct, so its connected state is a flag of the context
        // that UpdateAcceleration renews.
        return context != 0 && (context->m_Flags & CONTEXT_FLAG_ACCELEROMETER_CONNECTED) != 0;
    }

    uint32_t GetGamepadAxisCount(Gamepad* gamepad)
    {
        // The count from the last update that found the pad present, already limited to the size
        // of the packet's array.
        return gamepad ? gamepad->m_AxisCount : 0;
    }

    uint32_t GetGamepadButtonCount(Gamepad* gamepad)
    {
        return gamepad ? gamepad->m_ButtonCount : 0;
    }

    uint32_t GetGamepadHatCount(Gamepad* gamepad)
    {
        return gamepad ? gamepad->m_HatCount : 0;
    }

    bool GetKeyboardPacket(Keyboard* keyboard, KeyboardPacket* out_packet)
    {
        // IsKeyboardConnected also covers a null keyboard. On failure out_packet is left
        // untouched.
        if (out_packet == 0 || !IsKeyboardConnected(keyboard))
            return false;
        *out_packet = keyboard->m_Packet;
        return true;
    }

    bool GetMousePacket(Mouse* mouse, MousePacket* out_packet)
    {
        if (out_packet == 0 || !IsMouseConnected(mouse))
            return false;
        *out_packet = mouse->m_Packet;
        return true;
    }

    bool GetTouchDevicePacket(TouchDevice* device, TouchDevicePacket* out_packet)
    {
        if (out_packet == 0 || !IsTouchDeviceConnected(device))
            return false;
        *out_packet = device->m_Packet;
        return true;
    }

    // Does not ask for a connected pad, because the reader could otherwise never see the
    // disconnected flag of one that has just gone.
    bool GetGamepadPacket(Gamepad* gamepad, GamepadPacket* out_packet)
    {
        if (gamepad == 0 || out_packet == 0)
            return false;
        *out_packet = gamepad->m_Packet;
        // Cleared in the stored packet after the copy, so each connectivity change is seen by one
        // read. Axes, buttons and hats stay.
        gamepad->m_Packet.m_GamepadConnected = false;
        gamepad->m_Packet.m_GamepadDisconnected = false;
        return true;
    }

    bool GetTextPacket(Context* context, TextPacket* out_packet)
    {
        if (context == 0 || out_packet == 0 || !IsKeyboardConnected(&context->m_Keyboard))
            return false;
        *out_packet = context->m_TextPacket;
        // Empties the buffer after the copy, so characters gathered since the last read are
        // delivered once and AddKeyboardChar starts again at the front.
        context->m_TextPacket.m_Size = 0;
        context->m_TextPacket.m_Text[0] = 0;
        return true;
    }

    bool GetMarkedTextPacket(Context* context, MarkedTextPacket* out_packet)
    {
        if (context == 0 || out_packet == 0 || !IsKeyboardConnected(&context->m_Keyboard))
            return false;
        *out_packet = context->m_MarkedTextPacket;
        context->m_MarkedTextPacket.m_Size = 0;
        context->m_MarkedTextPacket.m_Text[0] = 0;
        // Cleared along with the text so that a reader can tell no new marked text from marked
        // text that was set to empty.
        context->m_MarkedTextPacket.m_HasText = 0;
        return true;
    }

    bool GetAccelerationPacket(Context* context, AccelerationPacket* out_packet)
    {
        if (context == 0 || out_packet == 0)
            return false;
        *out_packet = context->m_AccelerationPacket;
        return true;
    }

    bool GetKey(const KeyboardPacket* packet, uint32_t key)
    {
        if (packet == 0 || key >= KEY_CODE_COUNT)
            return false;
        // Keys are packed 32 to a word: key 70 is bit 6 of word 2, as 70 / 32 = 2 and 70 % 32 = 6.
        // SetKey uses the same layout.
        return (packet->m_Keys[key / 32] & (1u << (key % 32))) != 0;
    }

    bool GetMouseButton(const MousePacket* packet, uint32_t button)
    {
        if (packet == 0 || button >= MAX_MOUSE_BUTTON_COUNT)
            return false;
        // All mouse buttons share one word, so MAX_MOUSE_BUTTON_COUNT must not exceed 32.
        return (packet->m_Buttons & (1u << button)) != 0;
    }

    bool GetTouch(const TouchDevicePacket* packet, uint32_t index, int32_t* x, int32_t* y, int32_t* id,
                  bool* pressed, bool* released)
    {
        // The count comes from a packet the caller owns, so the index is also checked against the
        // array size.
        if (packet == 0 || x == 0 || y == 0 || id == 0 || index >= packet->m_TouchCount
            || index >= MAX_TOUCH_POINT_COUNT)
            return false;
        const Touch& touch = packet->m_Touches[index];
        *x = touch.m_X;
        *y = touch.m_Y;
        *id = touch.m_Id;
        // Both phase outputs are optional. A touch that is neither starting nor ending gives false
        // for both.
        if (pressed)
            *pressed = touch.m_Phase == TOUCH_PHASE_BEGAN;
        if (released)
            *released = touch.m_Phase == TOUCH_PHASE_ENDED || touch.m_Phase == TOUCH_PHASE_CANCELLED;
        return true;
    }

    // Changes one bit and keeps the others. The bit must be below 32, since a larger shift is
    // undefined; callers pass a remainder of 32 or a checked button.
    static void SetBit(uint32_t* word, uint32_t bit, bool set)
    {
        if (set)
            *word |= 1u << bit;
        else
            *word &= ~(1u << bit);
    }

    void SetKey(KeyboardPacket* packet, uint32_t key, bool pressed)
    {
        if (packet != 0 && key < KEY_CODE_COUNT)
            SetBit(&packet->m_Keys[key / 32], key % 32, pressed);
    }

    void SetMouseButton(MousePacket* packet, uint32_t button, bool pressed)
    {
        if (packet != 0 && button < MAX_MOUSE_BUTTON_COUNT)
            SetBit(&packet->m_Buttons, button, pressed);
    }

    void SetMousePosition(MousePacket* packet, int32_t x, int32_t y)
    {
        if (packet == 0)
            return;
        packet->m_PositionX = x;
        packet->m_PositionY = y;
    }

    void SetMouseWheel(MousePacket* packet, int32_t wheel)
    {
        if (packet != 0)
            packet->m_Wheel = wheel;
    }

    void SetGamepadAxis(GamepadPacket* packet, uint32_t axis, float value)
    {
        if (packet != 0 && axis < MAX_GAMEPAD_AXIS_COUNT)
            packet->m_Axis[axis] = value;
    }

    void SetGamepadButton(GamepadPacket* packet, uint32_t button, bool pressed)
    {
        // A button out of range is ignored. Button 33 would be bit 1 of word 1.
        if (packet != 0 && button < MAX_GAMEPAD_BUTTON_COUNT)
            SetBit(&packet->m_Buttons[button / 32], button % 32, pressed);
    }

    void AddTouch(TouchDevice* device, int32_t x, int32_t y, int32_t id, TouchPhase phase)
    {
        // Touches are dropped while the device is not connected or the packet is full, so the
        // increment below stays within the array.
        if (!IsTouchDeviceConnected(device) || device->m_Packet.m_TouchCount >= MAX_TOUCH_POINT_COUNT)
            return;
        Touch& touch = device->m_Packet.m_Touches[device->m_Packet.m_TouchCount++];
        // The entry may hold an older touch; zeroing it resets the fields not given here, such as
        // the tap count and the movement.
        memset(&touch, 0, sizeof(touch));
        touch.m_X = x;
        touch.m_Y = y;
        touch.m_Id = id;
        touch.m_Phase = phase;
    }

    void ClearTouches(TouchDevice* device)
    {
        // Only the count is reset. The old entries stay in memory, but GetTouch rejects indices at
        // or above the count.
        if (IsTouchDeviceConnected(device))
            device->m_Packet.m_TouchCount = 0;
    }

    // A character is stored whole or not at all, so the text never ends in
    // part of a UTF-8 sequence.
    void AddKeyboardChar(Context* context, int32_t code_point)
    {
        if (context == 0)
            return;
        char encoded[4];
        uint32_t n = tnUtf8::Encode((uint32_t)code_point, encoded);
        TextPacket& packet = context->m_TextPacket;
        // Code point 0 is refused because its zero byte would end the text early. The limit keeps
        // one byte for the terminator; with one byte left, a two-byte character is dropped whole,
        // yet a later one-byte character still fits.
        if (n == 0 || encoded[0] == 0 || packet.m_Size + n > MAX_TEXT_SIZE - 1)
            return;
        memcpy(packet.m_Text + packet.m_Size, encoded, n);
        packet.m_Size += n;
        packet.m_Text[packet.m_Size] = 0;
    }

    // Bytes of the longest prefix of text within max bytes that ends on a
    // character boundary.
    static uint32_t WholeCharPrefix(const char* text, uint32_t max)
    {
        size_t length = strlen(text);
        if (length <= max)
            return (uint32_t)length;
        uint32_t n = max;
        // Bytes of the form 10xxxxxx continue a character, so the cut moves back until the first
        // byte left out starts one. With max 3 and two ASCII letters followed by a two-byte
        // character, text[3] is a continuation byte and the result is 2.
        while (n > 0 && ((uint8_t)text[n] & 0xc0) == 0x80)
            --n;
        return n;
    }

    void SetMarkedText(Context* context, const char* text)
    {
        if (context == 0)
            return;
        MarkedTextPacket& packet = context->m_MarkedTextPacket;
        // Each call replaces the marked text instead of appending to it. Null counts as empty
        // text.
        uint32_t n = text ? WholeCharPrefix(text, MAX_TEXT_SIZE - 1) : 0;
        if (n)
            memcpy(packet.m_Text, text, n);
        packet.m_Text[n] = 0;
        packet.m_Size = n;
        // Set for empty text too, so the reader learns that the marked text was cleared.
        packet.m_HasText = 1;
    }

    void SetGamepadConnectivity(Context* context, uint32_t gamepad_index, bool connected)
    {
        if (gamepad_index >= MAX_GAMEPAD_SLOT_COUNT)
            return;
        GamepadPacket& packet = context->m_Gamepads[gamepad_index].m_Packet;
        // The flags are always opposites after this call, so the latest change wins: a disconnect
        // and reconnect between two reads shows only as connected.
        packet.m_GamepadDisconnected = !connected;
        packet.m_GamepadConnected = connected;
    }

    void SetGamepadConnectivityUserdata(Context* context, void* user_data)
    {
        // The pointer is stored as it is and handed to the connectivity callback; the context
        // never frees it.
        if (context != 0)
            context->m_GamepadConnectivityUserdata = user_data;
    }

    void* GetGamepadConnectivityUserdata(Context* context)
    {
        return context != 0 ? context->m_GamepadConnectivityUserdata : 0;
    }
}
