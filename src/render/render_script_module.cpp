// The `render` Lua module: every function checks its arguments and records
// one command in the running instance's buffer (executed after its update),
// or acts at once on render targets and answers size queries.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include "render/render_private.h"
#include "render/render_script.h"
#include "render/render_script_private.h"
#include "script/script.h"
#include "script/script_hash.h"
#include "script/script_vmath.h"
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"

namespace tnRender
{
    namespace
    {
        // Doubles as the global table name passed to luaL_register and as the prefix in error
        // messages, so scripts see the same name in both places.
        const char* const RENDER_LIB_NAME = "render";

        // luaL_checknumber truncated toward zero through 64 bits; values past
        // that range saturate instead of overflowing.
        int64_t CheckInteger64(lua_State* L, int index)
        {
            // Raises a Lua error when the argument is neither a number nor a string convertible to
            // one, so the code below runs only with a real number.
            const lua_Number n = luaL_checknumber(L, index);
            // NaN is the one value that differs from itself. It has to leave here because both
            // range tests below are false for it, and casting NaN to an integer is undefined in
            // C++.
            if (!(n == n))
                return 0;
            // The limit is 2^63, which a double holds exactly while INT64_MAX is not
            // representable. Using >= therefore catches 2^63 itself, the first value the cast
            // could not take.
            if (n >= 9.2233720368547758e18)
                return INT64_MAX;
            if (n <= -9.2233720368547758e18)
                return INT64_MIN;
            return (int64_t)n;
        }

        // Keeps the low 32 bits of the truncated number. For example 3.9 gives 3, and -1 gives
        // 4294967295. That is why callers that test only an upper limit also turn away small
        // negative arguments: they arrive as very large unsigned values.
        uint32_t CheckU32(lua_State* L, int index)
        {
            return (uint32_t)CheckInteger64(L, index);
        }

        // Carries a float through an integer command operand by its bit pattern, not its value:
        // 1.0f becomes 0x3F800000 and the upper 32 bits stay zero. Whoever executes the command
        // must copy the bits back the same way, as a numeric conversion would give a different
        // number.
        uint64_t FloatOperand(float value)
        {
            uint32_t bits;
            // memcpy reads the representation without breaking the aliasing rules, which a pointer
            // cast from float to uint32_t would.
            memcpy(&bits, &value, sizeof(bits));
            return bits;
        }

        // Goes through uintptr_t so that a 32-bit pointer widens without sign extension. The
        // operand holds a bare address and keeps nothing alive; the caller has to see that the
        // object outlives the command.
        uint64_t PointerOperand(const void* pointer)
        {
            return (uint64_t)(uintptr_t)pointer;
        }

        // Raises when the buffer cannot take one more command.
        void CheckRoom(lua_State* L, RenderScriptInstance* instance)
        {
            // luaL_error leaves by a non-local jump and does not return, so code after a CheckRoom
            // call may rely on a free slot. Anything allocated or referenced before the call would
            // be left behind by that jump.
            if (instance->m_CommandBuffer.Full())
                luaL_error(L, "Command buffer is full (%d).", (int)instance->m_CommandBuffer.Capacity());
        }

        // Suits commands whose operands own nothing, because the command is built before the room
        // check and is simply dropped if that raises. The 0 it returns is the number of Lua
        // results, which lets a binding end with "return Record(...)".
        int Record(lua_State* L, RenderScriptInstance* instance, const Command& command)
        {
            CheckRoom(L, instance);
            instance->m_CommandBuffer.Push(command);
            return 0;
        }

        // Gives the graphics context for calls that act or answer immediately; recorded commands
        // do not go through here.
        tnGraphics::HContext Graphics(RenderScriptInstance* instance)
        {
            return instance->m_RenderContext->m_GraphicsContext;
        }

        // ---- state

        int SetState(lua_State* L, CommandType type, const char* function)
        {
            RenderScriptInstance* instance = GetRenderScriptInstance(L);
            const uint32_t state = CheckU32(L, 1);
            // The scissor test lies inside the accepted range, so it needs its own test. It is
            // also absent from RENDER_CONSTANTS, so scripts get no name for it. Everything above
            // STATE_POLYGON_OFFSET_FILL fails, including a small negative number after its wrap to
            // unsigned.
            if (state == tnGraphics::STATE_SCISSOR_TEST || state > tnGraphics::STATE_POLYGON_OFFSET_FILL)
                return luaL_error(L, "Invalid state: %s.%s(%d).", RENDER_LIB_NAME, function, (int)state);
            return Record(L, instance, Command(type, state));
        }

        int EnableState(lua_State* L)
        {
            return SetState(L, COMMAND_TYPE_ENABLE_STATE, "enable_state");
        }

        int DisableState(lua_State* L)
        {
            return SetState(L, COMMAND_TYPE_DISABLE_STATE, "disable_state");
        }

        // ---- render targets

        struct TargetKey
        {
            const char* m_Name;
            uint32_t    m_Length;
        };

        // Indexes TARGET_KEYS, so both lists must keep the same order. Format, width and height
        // must also stay first and adjacent: ReadBufferParams treats the run from KEY_FORMAT to
        // KEY_HEIGHT as the required keys and the rest as optional.
        enum TargetKeyIndex
        {
            KEY_FORMAT,
            KEY_WIDTH,
            KEY_HEIGHT,
            KEY_MIN_FILTER,
            KEY_MAG_FILTER,
            KEY_U_WRAP,
            KEY_V_WRAP,
            KEY_COUNT,
        };

        const TargetKey TARGET_KEYS[KEY_COUNT] = {
            {"format", 6}, {"width", 5}, {"height", 6}, {"min_filter", 10}, {"mag_filter", 10}, {"u_wrap", 6}, {"v_wrap", 6},
        };

        // Indexed by the slot number RenderTarget assigns: 0 for color, 1 for depth, 2 for
        // stencil. Used only for the text of the size error.
        const char* const BUFFER_TYPE_NAMES[tnGraphics::MAX_BUFFER_TYPE_COUNT] = {"BUFFER_TYPE_COLOR_BIT", "BUFFER_TYPE_DEPTH_BIT", "BUFFER_TYPE_STENCIL_BIT"};

        // A key is recognised by the known name's first characters only.
        int MatchTargetKey(const char* key)
        {
            for (int i = 0; i < KEY_COUNT; ++i)
            {
                if (strncmp(key, TARGET_KEYS[i].m_Name, TARGET_KEYS[i].m_Length) == 0)
                    return i;
            }
            return -1;
        }

        // The text of the key at index for an error message, without
        // converting the key in place; the copy stays on the stack.
        const char* KeyText(lua_State* L, int index)
        {
            // Taken before the push, because a negative index would refer to a different element
            // once the copy is on the stack.
            const char* type_name = luaL_typename(L, index);
            lua_pushvalue(L, index);
            // lua_tostring rewrites a number in its stack slot as a string. Doing that to the real
            // key would confuse a running lua_next, hence the work on a copy. It gives null for
            // types such as booleans and tables, and then the type name is shown instead. The copy
            // also keeps the returned characters alive.
            const char* text = lua_tostring(L, -1);
            return text ? text : type_name;
        }

        // Accepts two separate runs of the format enumeration, from its start to RGBA_16BPP and
        // from RGB16F to RG32F. The formats between and after them are refused for a color buffer.
        // Inserting an enumerator inside either run would silently make it acceptable here.
        bool IsColorTargetFormat(uint32_t format)
        {
            return format <= tnGraphics::TEXTURE_FORMAT_RGBA_16BPP ||
                   (format >= tnGraphics::TEXTURE_FORMAT_RGB16F && format <= tnGraphics::TEXTURE_FORMAT_RG32F);
        }

        // Accepts the whole run of filters, mipmapped ones included, unlike IsMagFilter, which
        // takes just nearest and linear.
        bool IsMinFilter(uint32_t filter)
        {
            return filter >= tnGraphics::TEXTURE_FILTER_NEAREST && filter <= tnGraphics::TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR;
        }

        bool IsMagFilter(uint32_t filter)
        {
            return filter == tnGraphics::TEXTURE_FILTER_NEAREST || filter == tnGraphics::TEXTURE_FILTER_LINEAR;
        }

        // The argument is unsigned, so one comparison covers the range from 0 up to
        // TEXTURE_WRAP_REPEAT, the last wrap mode accepted.
        bool IsWrap(uint32_t wrap)
        {
            return wrap <= tnGraphics::TEXTURE_WRAP_REPEAT;
        }

        // The value at index as an enumeration that valid accepts; any other
        // raises an error naming the key and the value as the script gave it.
        uint32_t CheckTargetEnum(lua_State* L, int index, int key, bool (*valid)(uint32_t))
        {
            const int64_t value = CheckInteger64(L, index);
            // The range is tested on the 64-bit value before narrowing; otherwise 4294967296 would
            // become 0 and could pass as a valid enumerator. The message reads the argument again
            // as a number so that the script sees what it wrote, such as 2.5, instead of the
            // truncated value.
            if (value < 0 || value > (int64_t)UINT32_MAX || !valid((uint32_t)value))
                luaL_error(L, "Invalid %s supplied to %s.render_target: %.14g.", TARGET_KEYS[key].m_Name, RENDER_LIB_NAME,
                           luaL_checknumber(L, index));
            return (uint32_t)value;
        }

        // A size as u32, negative and huge values saturated, so that the size
        // check sees them before they are cut to 16 bits.
        uint32_t CheckSize(lua_State* L, int index)
        {
            const int64_t value = CheckInteger64(L, index);
            // With plain truncation 65536 * 65536 would turn into 0 and look like a small size.
            // Here both that and -5 become UINT32_MAX, which the caller's comparison with the
            // maximum texture size can reject.
            return value < 0 || value > (int64_t)UINT32_MAX ? UINT32_MAX : (uint32_t)value;
        }

        // The value table of one buffer, on top of the stack.
        void ReadBufferParams(lua_State* L, uint32_t slot, tnGraphics::TextureParams& params, uint32_t* width, uint32_t* height)
        {
            // An absolute index is needed because the loops below push keys and values, which
            // would shift a relative one.
            const int table = lua_gettop(L);
            // Each required key gets a full walk of the table instead of a direct lookup, because
            // keys match by prefix and a lookup would find only the exact name.
            for (int required = KEY_FORMAT; required <= KEY_HEIGHT; ++required)
            {
                bool found = false;
                lua_pushnil(L);
                while (lua_next(L, table))
                {
                    // Drops the value and leaves the key on top, both for the test below and for
                    // lua_next, which takes that key to find its successor. The walk runs to its
                    // end even after a match, so lua_next removes the last key itself and nothing
                    // is left over.
                    lua_pop(L, 1);
                    if (lua_type(L, -1) == LUA_TSTRING && MatchTargetKey(lua_tostring(L, -1)) == required)
                        found = true;
                }
                if (!found)
                    luaL_error(L, "Required parameter key not found: '%s'", TARGET_KEYS[required].m_Name);
            }

            lua_pushnil(L);
            while (lua_next(L, table))
            {
                // The type test comes first so that lua_tostring runs on real strings only;
                // converting a numeric key in place would break the traversal. Other key types get
                // -1 and end in the default branch. When two keys share a known prefix, both are
                // stored in turn and the one lua_next visits last wins.
                const int key = lua_type(L, -2) == LUA_TSTRING ? MatchTargetKey(lua_tostring(L, -2)) : -1;
                switch (key)
                {
                case KEY_FORMAT:
                {
                    const uint32_t format = CheckU32(L, -1);
                    // This call matters for its check, not its result. It looks at the full 64-bit
                    // value, so a number such as 4294967297, which the 32-bit read above turned
                    // into 1, still raises for a color buffer.
                    if (slot == 0)
                        CheckTargetEnum(L, -1, KEY_FORMAT, IsColorTargetFormat);
                    if (slot == 1 && format != tnGraphics::TEXTURE_FORMAT_DEPTH)
                        luaL_error(L, "The only valid format for depth buffers is FORMAT_DEPTH.");
                    if (slot == 2 && format != tnGraphics::TEXTURE_FORMAT_STENCIL)
                        luaL_error(L, "The only valid format for stencil buffers is FORMAT_STENCIL.");
                    params.m_Format = (tnGraphics::TextureFormat)format;
                    break;
                }
                case KEY_WIDTH:
                    *width = CheckSize(L, -1);
                    break;
                case KEY_HEIGHT:
                    *height = CheckSize(L, -1);
                    break;
                case KEY_MIN_FILTER:
                    params.m_MinFilter = (tnGraphics::TextureFilter)CheckTargetEnum(L, -1, KEY_MIN_FILTER, IsMinFilter);
                    break;
                case KEY_MAG_FILTER:
                    params.m_MagFilter = (tnGraphics::TextureFilter)CheckTargetEnum(L, -1, KEY_MAG_FILTER, IsMagFilter);
                    break;
                case KEY_U_WRAP:
                    params.m_UWrap = (tnGraphics::TextureWrap)CheckTargetEnum(L, -1, KEY_U_WRAP, IsWrap);
                    break;
                case KEY_V_WRAP:
                    params.m_VWrap = (tnGraphics::TextureWrap)CheckTargetEnum(L, -1, KEY_V_WRAP, IsWrap);
                    break;
                default:
                    luaL_error(L, "Unknown key supplied to %s.rendertarget: %s. Available keys are: %s, %s, %s, %s, %s, %s, %s.", RENDER_LIB_NAME,
                               KeyText(L, -2), TARGET_KEYS[0].m_Name, TARGET_KEYS[1].m_Name, TARGET_KEYS[2].m_Name, TARGET_KEYS[3].m_Name,
                               TARGET_KEYS[4].m_Name, TARGET_KEYS[5].m_Name, TARGET_KEYS[6].m_Name);
                }
                // Removes the value and keeps the key for the next lua_next call.
                lua_pop(L, 1);
            }
        }

        // Builds the target at once instead of recording a command, so the script gets a handle it
        // can use in later calls of the same update. The outer table maps buffer type bits to
        // parameter tables; each entry fills the slot of its type in both parameter arrays and
        // adds its bit to the flags.
        int RenderTarget(lua_State* L)
        {
            TN_LUA_STACK_CHECK(L, 1);
            RenderScriptInstance* instance = GetRenderScriptInstance(L);
            // The table may be the first or the second argument, so a call with something else in
            // front, such as a name, works too. If neither is a table, the check below raises and
            // names argument 2.
            const int table = lua_istable(L, 1) ? 1 : 2;
            luaL_checktype(L, table, LUA_TTABLE);

            tnGraphics::TextureParams params[tnGraphics::MAX_BUFFER_TYPE_COUNT];
            tnGraphics::TextureCreationParams creation[tnGraphics::MAX_BUFFER_TYPE_COUNT];
            // All slots are initialised, including those the script does not mention, because both
            // whole arrays are passed on and only buffer_flags tells which entries count.
            for (uint32_t i = 0; i < tnGraphics::MAX_BUFFER_TYPE_COUNT; ++i)
            {
                creation[i].m_Type = tnGraphics::TEXTURE_TYPE_2D;
                creation[i].m_Width = creation[i].m_Height = 0;
                creation[i].m_MipMapCount = 1;
            }
            const uint32_t max_size = tnGraphics::GetMaxTextureSize(Graphics(instance));

            uint32_t buffer_flags = 0;
            lua_pushnil(L);
            while (lua_next(L, table))
            {
                // A key that is not a number becomes 0, which equals none of the buffer bits, and
                // so reaches the error branch with the unknown bits. The key itself is left
                // unchanged for lua_next.
                const uint32_t bit = lua_type(L, -2) == LUA_TNUMBER ? (uint32_t)lua_tointeger(L, -2) : 0;
                uint32_t slot;
                if (bit == tnGraphics::BUFFER_TYPE_COLOR_BIT)
                    slot = 0;
                else if (bit == tnGraphics::BUFFER_TYPE_DEPTH_BIT)
                    slot = 1;
                else if (bit == tnGraphics::BUFFER_TYPE_STENCIL_BIT)
                    slot = 2;
                else
                    return luaL_error(L, "Unknown buffer type supplied to %s.render_target: %s.", RENDER_LIB_NAME, KeyText(L, -2));
                buffer_flags |= bit;
                luaL_checktype(L, -1, LUA_TTABLE);
                uint32_t width = 0, height = 0;
                ReadBufferParams(L, slot, params[slot], &width, &height);
                // Has to come before the casts to uint16_t below. A width of 65537 would otherwise
                // be cut to 1 and create a tiny target without any error. Negative sizes fail here
                // as well, since CheckSize has turned them into UINT32_MAX.
                if (width > max_size || height > max_size)
                    return luaL_error(L, "Render target (type %s) of width %d and height %d is greater than max supported texture size %d for this platform.",
                                      BUFFER_TYPE_NAMES[slot], (int)width, (int)height, (int)max_size);
                params[slot].m_Width = creation[slot].m_Width = (uint16_t)width;
                params[slot].m_Height = creation[slot].m_Height = (uint16_t)height;
                lua_pop(L, 1);
            }

            tnGraphics::HRenderTarget render_target = tnGraphics::NewRenderTarget(Graphics(instance), buffer_flags, creation, params);
            // A light userdata is a plain pointer that Lua does not collect, so dropping the
            // variable in the script does not free the target. It has to be released through
            // delete_render_target.
            lua_pushlightuserdata(L, render_target);
            return 1;
        }

        // Returns a non-null handle or raises. It can test only the kind of value: any other
        // non-null light userdata passes as well, because a light userdata carries no type of its
        // own.
        tnGraphics::HRenderTarget CheckRenderTarget(lua_State* L, int index, const char* function)
        {
            if (!lua_islightuserdata(L, index) || lua_touserdata(L, index) == 0)
                luaL_error(L, "Expected render target as the first argument to %s.%s.", RENDER_LIB_NAME, function);
            return (tnGraphics::HRenderTarget)lua_touserdata(L, index);
        }

        int DeleteRenderTarget(lua_State* L)
        {
            RenderScriptInstance* instance = GetRenderScriptInstance(L);
            // Commands recorded earlier in this update may still use it.
            DeferRenderTargetDeletion(instance, CheckRenderTarget(L, 1, "delete_render_target"));
            return 0;
        }

        // Accepts a handle, nil or the number 0; the last two record a null target, the same
        // command disable_render_target records. An optional second argument, a table with a
        // "transient" list, adds a mask of buffer bits as the second operand.
        int SetRenderTarget(lua_State* L)
        {
            TN_LUA_STACK_CHECK(L, 0);
            RenderScriptInstance* instance = GetRenderScriptInstance(L);
            tnGraphics::HRenderTarget render_target = 0;
            if (lua_islightuserdata(L, 1))
                render_target = (tnGraphics::HRenderTarget)lua_touserdata(L, 1);
            else if (!lua_isnil(L, 1) && luaL_checkinteger(L, 1) != 0)
                return luaL_error(L, "Invalid render target supplied to %s.set_render_target.", RENDER_LIB_NAME);

            uint32_t transient = 0;
            // Decided by the argument count, so an explicit nil as second argument counts as given
            // and fails the table check.
            if (lua_gettop(L) >= 2)
            {
                luaL_checktype(L, 2, LUA_TTABLE);
                lua_getfield(L, 2, "transient");
                if (!lua_isnil(L, -1))
                {
                    if (!lua_istable(L, -1))
                        return luaL_error(L, "Expected a table of buffer types as 'transient' in %s.set_render_target but got %s.", RENDER_LIB_NAME,
                                          luaL_typename(L, -1));
                    const int flags_table = lua_gettop(L);
                    lua_pushnil(L);
                    while (lua_next(L, flags_table))
                    {
                        // The bits are the values of the list and the keys are ignored, the
                        // reverse of render_target and clear, where the bits are the keys. Each
                        // value must be exactly one bit; an already combined mask is refused.
                        // Repeating a bit does no harm because the values are merged with OR.
                        const lua_Integer bit = luaL_checkinteger(L, -1);
                        if (bit != tnGraphics::BUFFER_TYPE_COLOR_BIT && bit != tnGraphics::BUFFER_TYPE_DEPTH_BIT &&
                            bit != tnGraphics::BUFFER_TYPE_STENCIL_BIT)
                            return luaL_error(L, "Unknown buffer type supplied to %s.set_render_target: %.14g.", RENDER_LIB_NAME,
                                              lua_tonumber(L, -1));
                        transient |= (uint32_t)bit;
                        lua_pop(L, 1);
                    }
                }
                // Pops the "transient" field, whether it was nil or a table, so the stack is level
                // again for the check at the top.
                lua_pop(L, 1);
            }
            return Record(L, instance, Command(COMMAND_TYPE_SET_RENDER_TARGET, PointerOperand(render_target), transient));
        }

        // Unlike set_render_target, refuses nil and null handles, so a target that was never
        // created raises here instead of selecting the null target. The transient mask is 0.
        int EnableRenderTarget(lua_State* L)
        {
            RenderScriptInstance* instance = GetRenderScriptInstance(L);
            if (!lua_islightuserdata(L, 1) || lua_touserdata(L, 1) == 0)
                return luaL_error(L, "Invalid render target (nil) supplied to %s.enable_render_target.", RENDER_LIB_NAME);
            return Record(L, instance, Command(COMMAND_TYPE_SET_RENDER_TARGET, PointerOperand(lua_touserdata(L, 1)), 0));
        }

        int DisableRenderTarget(lua_State* L)
        {
            RenderScriptInstance* instance = GetRenderScriptInstance(L);
            return Record(L, instance, Command(COMMAND_TYPE_SET_RENDER_TARGET, 0, 0));
        }

        int SetRenderTargetSize(lua_State* L)
        {
            RenderScriptInstance* instance = GetRenderScriptInstance(L);
            tnGraphics::HRenderTarget render_target = CheckRenderTarget(L, 1, "set_render_target_size");
            const uint32_t width = CheckSize(L, 2), height = CheckSize(L, 3);
            const uint32_t max_size = tnGraphics::GetMaxTextureSize(Graphics(instance));
            if (width > max_size || height > max_size)
                return luaL_error(L, "Render target of width %d and height %d is greater than max supported texture size %d for this platform.",
                                  (int)width, (int)height, (int)max_size);
            // Takes effect immediately and is not queued. Commands recorded earlier in the same
            // update run after it and therefore meet the new size. The check above has already
            // kept both values within the device limit.
            tnGraphics::SetRenderTargetSize(render_target, width, height);
            return 0;
        }

        // Serves both size getters: the graphics call fills in both dimensions and the flag picks
        // the one to return. The answer is for one buffer type, which must be exactly one of the
        // three bits.
        int GetRenderTargetSize(lua_State* L, const char* function, bool width)
        {
            GetRenderScriptInstance(L);
            if (!lua_islightuserdata(L, 1))
                return luaL_error(L, "Expected render target as the first argument to %s.%s.", RENDER_LIB_NAME, function);
            const uint32_t buffer_type = CheckU32(L, 2);
            if (buffer_type != tnGraphics::BUFFER_TYPE_COLOR_BIT && buffer_type != tnGraphics::BUFFER_TYPE_DEPTH_BIT &&
                buffer_type != tnGraphics::BUFFER_TYPE_STENCIL_BIT)
                return luaL_error(L, "Unknown buffer type supplied to %s.%s.", RENDER_LIB_NAME, function);
            uint32_t w = 0, h = 0;
            tnGraphics::GetRenderTargetSize((tnGraphics::HRenderTarget)lua_touserdata(L, 1), (tnGraphics::BufferType)buffer_type, w, h);
            lua_pushnumber(L, width ? w : h);
            return 1;
        }

        int GetRenderTargetWidth(lua_State* L)
        {
            return GetRenderTargetSize(L, "get_render_target_width", true);
        }

        int GetRenderTargetHeight(lua_State* L)
        {
            return GetRenderTargetSize(L, "get_render_target_height", false);
        }

        // ---- textures

        // The render context holds MAX_TEXTURE_COUNT texture slots.
        uint32_t CheckTextureUnit(lua_State* L, const char* function)
        {
            // Units count from 0. A negative number wraps to a large unsigned value, so the single
            // upper comparison also rejects -1.
            const uint32_t unit = CheckU32(L, 1);
            if (unit >= MAX_TEXTURE_COUNT)
                luaL_error(L, "Invalid texture unit: %s.%s(%d).", RENDER_LIB_NAME, function, (int)unit);
            return unit;
        }

        int EnableTexture(lua_State* L)
        {
            RenderScriptInstance* instance = GetRenderScriptInstance(L);
            const uint32_t unit = CheckTextureUnit(L, "enable_texture");
            if (!lua_islightuserdata(L, 2))
                return luaL_error(L, "%s.enable_texture(unit, render_target, buffer_type) called with illegal parameters.", RENDER_LIB_NAME);
            tnGraphics::HRenderTarget render_target = (tnGraphics::HRenderTarget)lua_touserdata(L, 2);
            const uint32_t buffer_type = CheckU32(L, 3);
            // The texture is resolved while the script runs and the command stores the texture,
            // not the render target. A target that lacks the requested buffer is therefore
            // reported at the script's own call instead of later during execution.
            tnGraphics::HTexture texture = tnGraphics::GetRenderTargetTexture(render_target, (tnGraphics::BufferType)buffer_type);
            if (texture == 0)
                return luaL_error(L, "Render target does not have a texture for the specified buffer type.");
            return Record(L, instance, Command(COMMAND_TYPE_ENABLE_TEXTURE, unit, PointerOperand(texture)));
        }

        int DisableTexture(lua_State* L)
        {
            RenderScriptInstance* instance = GetRenderScriptInstance(L);
            const uint32_t unit = CheckTextureUnit(L, "disable_texture");
            return Record(L, instance, Command(COMMAND_TYPE_DISABLE_TEXTURE, unit));
        }

        // ---- clearing and viewport

        uint32_t PackByte(float channel)
        {
            return (uint32_t)(int32_t)(channel * 255.0f) & 0xFF;
        }

        // Gathers a table of buffer bit to clear value into a single command. Buffers that are not
        // listed keep a zero value, and the flags operand tells which values count. An unknown key
        // raises before anything is recorded, so a clear is never recorded in part.
        int Clear(lua_State* L)
        {
            RenderScriptInstance* instance = GetRenderScriptInstance(L);
            luaL_checktype(L, 1, LUA_TTABLE);
            uint32_t flags = 0, color = 0, stencil = 0;
            float depth = 0.0f;
            lua_pushnil(L);
            while (lua_next(L, 1))
            {
                const uint32_t bit = lua_type(L, -2) == LUA_TNUMBER ? (uint32_t)lua_tointeger(L, -2) : 0;
                if (bit == tnGraphics::BUFFER_TYPE_COLOR_BIT)
                {
                    const tnVMath::Vector4* c = tnScript::ArgVector4(L, -1);
                    // The x component goes to the lowest byte and w to the highest, so the vector
                    // (1, 0, 0, 1) packs to 0xFF0000FF.
                    color = PackByte(c->getX()) | (PackByte(c->getY()) << 8) | (PackByte(c->getZ()) << 16) | (PackByte(c->getW()) << 24);
                }
                else if (bit == tnGraphics::BUFFER_TYPE_DEPTH_BIT)
                    depth = (float)luaL_checknumber(L, -1);
                else if (bit == tnGraphics::BUFFER_TYPE_STENCIL_BIT)
                    stencil = CheckU32(L, -1);
                else
                    return luaL_error(L, "Unknown buffer type supplied to %s.clear.", RENDER_LIB_NAME);
                flags |= bit;
                lua_pop(L, 1);
            }
            return Record(L, instance, Command(COMMAND_TYPE_CLEAR, flags, color, FloatOperand(depth), stencil));
        }

        int SetViewport(lua_State* L)
        {
            RenderScriptInstance* instance = GetRenderScriptInstance(L);
            const int32_t x = (int32_t)CheckInteger64(L, 1);
            const int32_t y = (int32_t)CheckInteger64(L, 2);
            const int32_t w = (int32_t)CheckInteger64(L, 3);
            const int32_t h = (int32_t)CheckInteger64(L, 4);
            // Negative coordinates are allowed. The casts to uint32_t keep their 32-bit pattern
            // without sign extension into a wider operand, so -1 is stored as 0xFFFFFFFF and reads
            // back as -1 when cast to int32_t.
            return Record(L, instance, Command(COMMAND_TYPE_SET_VIEWPORT, (uint32_t)x, (uint32_t)y, (uint32_t)w, (uint32_t)h));
        }

        // ---- transforms

        int SetMatrix(lua_State* L, CommandType type)
        {
            RenderScriptInstance* instance = GetRenderScriptInstance(L);
            const tnVMath::Matrix4* matrix = tnScript::ArgMatrix4(L, 1);
            // Must stay ahead of the allocation: if the buffer were full after new, the error jump
            // would skip the push and leak the matrix. The copy itself is needed because the
            // script may change or drop its matrix before the command runs.
            CheckRoom(L, instance);
            // ParseCommands deletes the copy.
            instance->m_CommandBuffer.Push(Command(type, PointerOperand(new tnVMath::Matrix4(*matrix))));
            return 0;
        }

        int SetView(lua_State* L)
        {
            return SetMatrix(L, COMMAND_TYPE_SET_VIEW);
        }

        int SetProjection(lua_State* L)
        {
            return SetMatrix(L, COMMAND_TYPE_SET_PROJECTION);
        }

        // ---- blending, masks, depth, stencil, culling

        int SetBlendFunc(lua_State* L)
        {
            RenderScriptInstance* instance = GetRenderScriptInstance(L);
            const uint32_t source = CheckU32(L, 1);
            const uint32_t destination = CheckU32(L, 2);
            // Both factors need just an upper limit, as they are unsigned by now; a script passing
            // -1 is turned away as 4294967295 and sees -1 in the message thanks to the cast back
            // to int.
            if (source > tnGraphics::BLEND_ONE_MINUS_CONSTANT_ALPHA || destination > tnGraphics::BLEND_ONE_MINUS_CONSTANT_ALPHA)
                return luaL_error(L, "Invalid blend types: %s.set_blend_func(self, %d, %d)", RENDER_LIB_NAME, (int)source, (int)destination);
            return Record(L, instance, Command(COMMAND_TYPE_SET_BLEND_FUNC, source, destination));
        }

        int SetColorMask(lua_State* L)
        {
            RenderScriptInstance* instance = GetRenderScriptInstance(L);
            // Real booleans are required because lua_toboolean alone would hide mistakes: in Lua
            // the number 0 counts as true and a missing argument as false.
            if (!lua_isboolean(L, 1) || !lua_isboolean(L, 2) || !lua_isboolean(L, 3) || !lua_isboolean(L, 4))
                return luaL_error(L, "Expected booleans but got %s, %s, %s, %s.", luaL_typename(L, 1), luaL_typename(L, 2), luaL_typename(L, 3),
                                  luaL_typename(L, 4));
            return Record(L, instance, Command(COMMAND_TYPE_SET_COLOR_MASK, lua_toboolean(L, 1) != 0, lua_toboolean(L, 2) != 0,
                                               lua_toboolean(L, 3) != 0, lua_toboolean(L, 4) != 0));
        }

        int SetDepthMask(lua_State* L)
        {
            RenderScriptInstance* instance = GetRenderScriptInstance(L);
            if (!lua_isboolean(L, 1))
                return luaL_error(L, "Expected boolean but got %s.", luaL_typename(L, 1));
            return Record(L, instance, Command(COMMAND_TYPE_SET_DEPTH_MASK, lua_toboolean(L, 1) != 0));
        }

        int SetDepthFunc(lua_State* L)
        {
            RenderScriptInstance* instance = GetRenderScriptInstance(L);
            const uint32_t func = CheckU32(L, 1);
            if (func > tnGraphics::COMPARE_FUNC_ALWAYS)
                return luaL_error(L, "Invalid depth func: %s.set_depth_func(self, %d)", RENDER_LIB_NAME, (int)func);
            return Record(L, instance, Command(COMMAND_TYPE_SET_DEPTH_FUNC, func));
        }

        int SetStencilMask(lua_State* L)
        {
            RenderScriptInstance* instance = GetRenderScriptInstance(L);
            // The mask is a free bit pattern, so there is no range to check. A script can pass 255
            // or 0xFF, and only the low 32 bits are kept.
            return Record(L, instance, Command(COMMAND_TYPE_SET_STENCIL_MASK, CheckU32(L, 1)));
        }

        int SetStencilFunc(lua_State* L)
        {
            RenderScriptInstance* instance = GetRenderScriptInstance(L);
            const uint32_t func = CheckU32(L, 1);
            if (func > tnGraphics::COMPARE_FUNC_ALWAYS)
                return luaL_error(L, "Invalid stencil func: %s.set_stencil_func(self, %d)", RENDER_LIB_NAME, (int)func);
            const uint32_t ref = CheckU32(L, 2);
            const uint32_t mask = CheckU32(L, 3);
            // The operand order, function then reference then mask, follows the script's arguments
            // and has to match what the executing side unpacks. Only the function is an
            // enumeration and is range checked.
            return Record(L, instance, Command(COMMAND_TYPE_SET_STENCIL_FUNC, func, ref, mask));
        }

        int SetStencilOp(lua_State* L)
        {
            RenderScriptInstance* instance = GetRenderScriptInstance(L);
            // The three operations are read in the order stencil fail, depth fail, both pass, and
            // recorded in that order.
            const uint32_t sfail = CheckU32(L, 1);
            const uint32_t dpfail = CheckU32(L, 2);
            const uint32_t dppass = CheckU32(L, 3);
            if (sfail > tnGraphics::STENCIL_OP_INVERT || dpfail > tnGraphics::STENCIL_OP_INVERT || dppass > tnGraphics::STENCIL_OP_INVERT)
                return luaL_error(L, "Invalid stencil ops: %s.set_stencil_op(self, %d, %d, %d)", RENDER_LIB_NAME, (int)sfail, (int)dpfail, (int)dppass);
            return Record(L, instance, Command(COMMAND_TYPE_SET_STENCIL_OP, sfail, dpfail, dppass));
        }

        int SetCullFace(lua_State* L)
        {
            RenderScriptInstance* instance = GetRenderScriptInstance(L);
            const uint32_t face = CheckU32(L, 1);
            if (face > tnGraphics::FACE_FRONT_AND_BACK)
                return luaL_error(L, "Invalid face types: %s.set_cull_face(self, %d)", RENDER_LIB_NAME, (int)face);
            return Record(L, instance, Command(COMMAND_TYPE_SET_CULL_FACE, face));
        }

        int SetPolygonOffset(lua_State* L)
        {
            RenderScriptInstance* instance = GetRenderScriptInstance(L);
            const float factor = (float)luaL_checknumber(L, 1);
            const float units = (float)luaL_checknumber(L, 2);
            // Both numbers are narrowed to float first and travel as bit patterns, so fractions
            // and negative offsets survive the integer operands.
            return Record(L, instance, Command(COMMAND_TYPE_SET_POLYGON_OFFSET, FloatOperand(factor), FloatOperand(units)));
        }

        // ---- drawing

        // The command refers to the objects themselves: both stay referenced until it has run.
        int HoldDrawObject(lua_State* L, RenderScriptInstance* instance, int index)
        {
            lua_pushvalue(L, index);
            // The registry is a root for Lua's collector, so an object listed here stays alive
            // even if the script drops its last variable right after the call. The reference
            // number is kept on the instance so that it can be released later.
            instance->m_DrawObjectReferences.Push(tnScript::Ref(L, LUA_REGISTRYINDEX));
            return 0;
        }

        int Draw(lua_State* L)
        {
            RenderScriptInstance* instance = GetRenderScriptInstance(L);
            // Tested before CheckPredicate so that a forgotten argument gets this short message. A
            // full userdata is required; a light one, such as a render target handle, is refused
            // too.
            if (lua_type(L, 1) != LUA_TUSERDATA)
                return luaL_error(L, "No render predicate specified.");
            Predicate* predicate = CheckPredicate(L, 1);
            NamedConstantBuffer* constant_buffer = 0;
            // The constant buffer is optional: anything that is not a full userdata, nil included,
            // is taken as none and recorded as a null operand.
            if (lua_type(L, 2) == LUA_TUSERDATA)
                constant_buffer = CheckConstantBuffer(L, 2);
            // Comes before the references are taken. If the buffer is full, the error leaves no
            // predicate or constant buffer held for a command that was not recorded.
            CheckRoom(L, instance);
            HoldDrawObject(L, instance, 1);
            if (constant_buffer)
                HoldDrawObject(L, instance, 2);
            instance->m_CommandBuffer.Push(Command(COMMAND_TYPE_DRAW, PointerOperand(predicate), PointerOperand(constant_buffer)));
            return 0;
        }

        int DrawDebug3d(lua_State* L)
        {
            RenderScriptInstance* instance = GetRenderScriptInstance(L);
            return Record(L, instance, Command(COMMAND_TYPE_DRAW_DEBUG3D));
        }

        int DrawDebug2d(lua_State* L)
        {
            GetRenderScriptInstance(L);
            // Shared by every instance and Lua state in the process, so the warning is logged once
            // in total, not once per frame or script. The call itself records no command and draws
            // nothing.
            static bool warned = false;
            if (!warned)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN,
                             "render.draw_debug2d is deprecated and will be removed in future versions, please use render.draw_debug3d instead.");
                warned = true;
            }
            return 0;
        }

        // ---- queries

        int PushSize(lua_State* L, uint32_t (*query)(tnGraphics::HContext))
        {
            RenderScriptInstance* instance = GetRenderScriptInstance(L);
            lua_pushnumber(L, query(Graphics(instance)));
            return 1;
        }

        int GetWidth(lua_State* L)
        {
            return PushSize(L, tnGraphics::GetWidth);
        }

        int GetHeight(lua_State* L)
        {
            return PushSize(L, tnGraphics::GetHeight);
        }

        int GetWindowWidth(lua_State* L)
        {
            return PushSize(L, tnGraphics::GetWindowWidth);
        }

        int GetWindowHeight(lua_State* L)
        {
            return PushSize(L, tnGraphics::GetWindowHeight);
        }

        // ---- materials

        int EnableMaterial(lua_State* L)
        {
            RenderScriptInstance* instance = GetRenderScriptInstance(L);
            if (lua_isnoneornil(L, 1))
                return luaL_error(L, "%s.enable_material was supplied nil as material.", RENDER_LIB_NAME);
            const tnHash64 name = tnScript::ArgHashOrString(L, 1);
            // Get returns a pointer to the stored entry, null when the name is unknown. The
            // material pointer is read out of it below while recording, so a later change of the
            // name table does not alter this command, but the material must still exist when the
            // command runs.
            Material** material = instance->m_Materials.Get(name);
            if (material == 0)
            {
                char description[128];
                char message[256];
                // Formatted with snprintf because Lua's own error formatter does not know %llu.
                // The finished text is then passed through "%s", so a percent sign in a material
                // name is not taken for a conversion. An overlong text is cut to fit the buffer.
                snprintf(message, sizeof(message), "Could not find material '%s' %llu", tnScript::DescribeHashOrString(L, 1, description, sizeof(description)),
                         (unsigned long long)name);
                return luaL_error(L, "%s", message);
            }
            return Record(L, instance, Command(COMMAND_TYPE_ENABLE_MATERIAL, PointerOperand(*material)));
        }

        int DisableMaterial(lua_State* L)
        {
            RenderScriptInstance* instance = GetRenderScriptInstance(L);
            return Record(L, instance, Command(COMMAND_TYPE_DISABLE_MATERIAL));
        }

        // The names scripts call, paired with their bindings. The entry with two nulls must stay
        // last, as luaL_register reads until it finds a null name.
        const luaL_Reg RENDER_FUNCTIONS[] = {
            {"enable_state", EnableState},
            {"disable_state", DisableState},
            {"render_target", RenderTarget},
            {"delete_render_target", DeleteRenderTarget},
            {"set_render_target", SetRenderTarget},
            {"enable_render_target", EnableRenderTarget},
            {"disable_render_target", DisableRenderTarget},
            {"set_render_target_size", SetRenderTargetSize},
            {"get_render_target_width", GetRenderTargetWidth},
            {"get_render_target_height", GetRenderTargetHeight},
            {"enable_texture", EnableTexture},
            {"disable_texture", DisableTexture},
            {"clear", Clear},
            {"set_viewport", SetViewport},
            {"set_view", SetView},
            {"set_projection", SetProjection},
            {"set_blend_func", SetBlendFunc},
            {"set_color_mask", SetColorMask},
            {"set_depth_mask", SetDepthMask},
            {"set_depth_func", SetDepthFunc},
            {"set_stencil_mask", SetStencilMask},
            {"set_stencil_func", SetStencilFunc},
            {"set_stencil_op", SetStencilOp},
            {"set_cull_face", SetCullFace},
            {"set_polygon_offset", SetPolygonOffset},
            {"draw", Draw},
            {"draw_debug3d", DrawDebug3d},
            {"draw_debug2d", DrawDebug2d},
            {"get_width", GetWidth},
            {"get_height", GetHeight},
            {"get_window_width", GetWindowWidth},
            {"get_window_height", GetWindowHeight},
            {"enable_material", EnableMaterial},
            {"disable_material", DisableMaterial},
            {"predicate", RenderPredicate},
            {"constant_buffer", RenderConstantBuffer},
            {0, 0},
        };

        struct NamedConstant
        {
            const char* m_Name;
            uint32_t    m_Value;
        };

// Builds an entry whose Lua name is the second argument and whose value is the enumerator made of
// prefix and name. TN_RENDER_CONSTANT(TEXTURE_, FORMAT_RGB) gives "FORMAT_RGB" with the value of
// tnGraphics::TEXTURE_FORMAT_RGB. With an empty prefix both names are the same. The buffer bits
// are written out by hand because their Lua names drop TYPE_ from the middle, which pasting a
// prefix cannot do.
#define TN_RENDER_CONSTANT(prefix, name) {#name, (uint32_t)tnGraphics::prefix##name}
        // The values are the raw graphics enumerators, so the bindings can cast a script's number
        // straight back after their range check. Some accepted values have no name here, for
        // instance the mipmapped filters that IsMinFilter allows.
        const NamedConstant RENDER_CONSTANTS[] = {
            TN_RENDER_CONSTANT(, STATE_DEPTH_TEST),
            TN_RENDER_CONSTANT(, STATE_STENCIL_TEST),
            TN_RENDER_CONSTANT(, STATE_ALPHA_TEST),
            TN_RENDER_CONSTANT(, STATE_BLEND),
            TN_RENDER_CONSTANT(, STATE_CULL_FACE),
            TN_RENDER_CONSTANT(, STATE_POLYGON_OFFSET_FILL),
            TN_RENDER_CONSTANT(TEXTURE_, FORMAT_LUMINANCE),
            TN_RENDER_CONSTANT(TEXTURE_, FORMAT_RGB),
            TN_RENDER_CONSTANT(TEXTURE_, FORMAT_RGBA),
            TN_RENDER_CONSTANT(TEXTURE_, FORMAT_DEPTH),
            TN_RENDER_CONSTANT(TEXTURE_, FORMAT_STENCIL),
            TN_RENDER_CONSTANT(TEXTURE_, FILTER_LINEAR),
            TN_RENDER_CONSTANT(TEXTURE_, FILTER_NEAREST),
            TN_RENDER_CONSTANT(TEXTURE_, WRAP_CLAMP_TO_BORDER),
            TN_RENDER_CONSTANT(TEXTURE_, WRAP_CLAMP_TO_EDGE),
            TN_RENDER_CONSTANT(TEXTURE_, WRAP_MIRRORED_REPEAT),
            TN_RENDER_CONSTANT(TEXTURE_, WRAP_REPEAT),
            TN_RENDER_CONSTANT(, BLEND_ZERO),
            TN_RENDER_CONSTANT(, BLEND_ONE),
            TN_RENDER_CONSTANT(, BLEND_SRC_COLOR),
            TN_RENDER_CONSTANT(, BLEND_ONE_MINUS_SRC_COLOR),
            TN_RENDER_CONSTANT(, BLEND_DST_COLOR),
            TN_RENDER_CONSTANT(, BLEND_ONE_MINUS_DST_COLOR),
            TN_RENDER_CONSTANT(, BLEND_SRC_ALPHA),
            TN_RENDER_CONSTANT(, BLEND_ONE_MINUS_SRC_ALPHA),
            TN_RENDER_CONSTANT(, BLEND_DST_ALPHA),
            TN_RENDER_CONSTANT(, BLEND_ONE_MINUS_DST_ALPHA),
            TN_RENDER_CONSTANT(, BLEND_SRC_ALPHA_SATURATE),
            TN_RENDER_CONSTANT(, BLEND_CONSTANT_COLOR),
            TN_RENDER_CONSTANT(, BLEND_ONE_MINUS_CONSTANT_COLOR),
            TN_RENDER_CONSTANT(, BLEND_CONSTANT_ALPHA),
            TN_RENDER_CONSTANT(, BLEND_ONE_MINUS_CONSTANT_ALPHA),
            TN_RENDER_CONSTANT(, COMPARE_FUNC_NEVER),
            TN_RENDER_CONSTANT(, COMPARE_FUNC_LESS),
            TN_RENDER_CONSTANT(, COMPARE_FUNC_LEQUAL),
            TN_RENDER_CONSTANT(, COMPARE_FUNC_GREATER),
            TN_RENDER_CONSTANT(, COMPARE_FUNC_GEQUAL),
            TN_RENDER_CONSTANT(, COMPARE_FUNC_EQUAL),
            TN_RENDER_CONSTANT(, COMPARE_FUNC_NOTEQUAL),
            TN_RENDER_CONSTANT(, COMPARE_FUNC_ALWAYS),
            TN_RENDER_CONSTANT(, STENCIL_OP_KEEP),
            TN_RENDER_CONSTANT(, STENCIL_OP_ZERO),
            TN_RENDER_CONSTANT(, STENCIL_OP_REPLACE),
            TN_RENDER_CONSTANT(, STENCIL_OP_INCR),
            TN_RENDER_CONSTANT(, STENCIL_OP_INCR_WRAP),
            TN_RENDER_CONSTANT(, STENCIL_OP_DECR),
            TN_RENDER_CONSTANT(, STENCIL_OP_DECR_WRAP),
            TN_RENDER_CONSTANT(, STENCIL_OP_INVERT),
            TN_RENDER_CONSTANT(, FACE_FRONT),
            TN_RENDER_CONSTANT(, FACE_BACK),
            TN_RENDER_CONSTANT(, FACE_FRONT_AND_BACK),
            {"BUFFER_COLOR_BIT", (uint32_t)tnGraphics::BUFFER_TYPE_COLOR_BIT},
            {"BUFFER_DEPTH_BIT", (uint32_t)tnGraphics::BUFFER_TYPE_DEPTH_BIT},
            {"BUFFER_STENCIL_BIT", (uint32_t)tnGraphics::BUFFER_TYPE_STENCIL_BIT},
        };
#undef TN_RENDER_CONSTANT
    }

    void RegisterRenderModule(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        // Creates the global table, or reuses one already registered under that name, and leaves
        // it on top of the stack for the constants.
        luaL_register(L, RENDER_LIB_NAME, RENDER_FUNCTIONS);
        for (const NamedConstant& constant : RENDER_CONSTANTS)
        {
            // With the number pushed, the module table is second from the top, hence index -2
            // below. lua_setfield pops the number, so the table is on top again for the next
            // constant.
            lua_pushnumber(L, (lua_Number)constant.m_Value);
            lua_setfield(L, -2, constant.m_Name);
        }
        // Removes the module table that luaL_register left, which brings the stack back to the
        // height the check at the top expects.
        lua_pop(L, 1);
    }
}
