// Conversion between Lua tables and data-definition structs: relocatable
// messages built from tables for the message bus, and tables pushed from
// received or loaded structs.
#include "script/script_tdf.h"

#include <string.h>

#include <tnsdk/tlib/assert.h>
#include <tnsdk/tlib/hashtable.h>
#include "tdf/tdf.h"
#include "tlib/math/vmath.h"

#include "script/script.h"
#include "script/script_hash.h"
#include "script/script_vmath.h"

namespace tnScript
{
    // Nested messages with a Lua value type of their own, by descriptor name.
    enum KnownType
    {
        KNOWN_NONE,
        KNOWN_VECTOR3,
        KNOWN_VECTOR4,
        KNOWN_QUAT,
        KNOWN_MATRIX4,
        KNOWN_LUA_REF,
    };

    // A descriptor too small for the value it names is converted generically,
    // so a hand-made descriptor can never make us write past its struct.
    static KnownType GetKnownType(const tnTDF::MessageDesc* desc)
    {
        // A name match alone isn't enough: the descriptor must also be as large as the floats or
        // ints that get copied. A "vector3" of 8 bytes is below the 12 needed, so it yields
        // KNOWN_NONE and is converted field by field. A descriptor without a name takes that route
        // too.
        const char* name = desc->m_Name;
        if (!name)
            return KNOWN_NONE;
        if (strcmp(name, "vector3") == 0 || strcmp(name, "point3") == 0)
            return desc->m_Size >= 3 * sizeof(float) ? KNOWN_VECTOR3 : KNOWN_NONE;
        if (strcmp(name, "vector4") == 0)
            return desc->m_Size >= 4 * sizeof(float) ? KNOWN_VECTOR4 : KNOWN_NONE;
        if (strcmp(name, "quat") == 0)
            return desc->m_Size >= 4 * sizeof(float) ? KNOWN_QUAT : KNOWN_NONE;
        if (strcmp(name, "matrix4") == 0)
            return desc->m_Size >= 16 * sizeof(float) ? KNOWN_MATRIX4 : KNOWN_NONE;
        if (strcmp(name, "lua_ref") == 0)
            return desc->m_Size >= 2 * sizeof(int32_t) ? KNOWN_LUA_REF : KNOWN_NONE;
        return KNOWN_NONE;
    }

    // Bytes of one array element; 0 for a type that cannot be converted.
    static uint32_t GetElementSize(const tnTDF::FieldDesc* field)
    {
        // This is the stride both directions use to step through an array, so it has to match what
        // WriteValue stores and PushValue loads for the type. Strings count 8 bytes because the
        // element is only the slot; the text itself lies elsewhere. A message with a zero-size
        // descriptor also yields 0, which callers report as unsupported.
        switch (field->m_Type)
        {
            case tnTDF::TYPE_FLOAT:
            case tnTDF::TYPE_INT32:
            case tnTDF::TYPE_UINT32:
            case tnTDF::TYPE_ENUM:    return 4;
            case tnTDF::TYPE_UINT64:
            case tnTDF::TYPE_STRING:  return 8;
            case tnTDF::TYPE_BOOL:    return 1;
            case tnTDF::TYPE_MESSAGE: return field->m_MessageDescriptor->m_Size;
            default:                  return 0;
        }
    }

    // ---- Table to struct ----

    struct Writer
    {
        lua_State* m_L;
        // The outermost struct: every distance is measured from here.
        char*      m_Start;
        // Next free byte of the data area. It only moves forward, as PlaceText and FieldFromLua
        // claim space for texts and arrays.
        char*      m_Cursor;
        // One past the last usable byte; data may end exactly here.
        char*      m_End;
    };

    // Distances count from the outermost struct even when the slot sits in a nested struct or
    // array element: a text 40 bytes after m_Start is stored as 40, wherever its slot is. The
    // memcpy makes no assumption about the slot's alignment.
    static void StoreDistance(const Writer* w, char* slot, const char* target)
    {
        uint64_t distance = (uint64_t)(target - w->m_Start);
        memcpy(slot, &distance, sizeof(distance));
    }

    // Claims length + 1 bytes at the cursor for the text and its terminator, so "hello" takes 6.
    // Comparing against the remaining space, rather than adding to the cursor first, keeps a huge
    // length from wrapping. Texts are packed without alignment; FieldFromLua realigns before an
    // array.
    static char* PlaceText(Writer* w, const char* text, size_t length)
    {
        if ((size_t)(w->m_End - w->m_Cursor) < length + 1)
            luaL_error(w->m_L, "Message data doesn't fit");
        char* out = w->m_Cursor;
        memcpy(out, text, length);
        out[length] = 0;
        w->m_Cursor += length + 1;
        return out;
    }

    // The offending value must be on top of the stack, since its type name is read from there.
    // luaL_error doesn't return, which is why callers carry on after the check without a return of
    // their own.
    static int FieldTypeError(lua_State* L, const tnTDF::FieldDesc* field, const char* expected)
    {
        return luaL_error(L, "bad field '%s' (%s expected, got %s)", field->m_Name, expected, luaL_typename(L, -1));
    }

    // Declared ahead because messages nest: StructFromTable reaches WriteMessageValue through
    // WriteValue, and that calls StructFromTable again for a plain nested table.
    static void StructFromTable(Writer* w, const tnTDF::MessageDesc* desc, char* message, int table);
    static void WriteDefaults(Writer* w, const tnTDF::MessageDesc* desc, char* message);

    // Nested messages are stored inline in the slot, not behind a distance. The known types are
    // gathered in f and copied in one go; the other convertible ones recurse with the same Writer,
    // so their texts and arrays share one data area and one origin.
    static void WriteMessageValue(Writer* w, const tnTDF::FieldDesc* field, char* slot)
    {
        lua_State* L = w->m_L;
        const tnTDF::MessageDesc* sub = field->m_MessageDescriptor;
        // The absolute index of the value stays valid while the recursion below pushes keys and
        // values above it.
        int top = lua_gettop(L);
        float f[16];
        switch (GetKnownType(sub))
        {
            case KNOWN_VECTOR3:
            {
                if (!AsVector3(L, top))
                    FieldTypeError(L, field, "vmath.vector3");
                const tnVMath::Vector3* v = ArgVector3(L, top);
                f[0] = v->getX();
                f[1] = v->getY();
                f[2] = v->getZ();
                memcpy(slot, f, 3 * sizeof(float));
                break;
            }
            case KNOWN_VECTOR4:
            {
                if (!AsVector4(L, top))
                    FieldTypeError(L, field, "vmath.vector4");
                const tnVMath::Vector4* v = ArgVector4(L, top);
                f[0] = v->getX();
                f[1] = v->getY();
                f[2] = v->getZ();
                f[3] = v->getW();
                memcpy(slot, f, 4 * sizeof(float));
                break;
            }
            case KNOWN_QUAT:
            {
                if (!AsQuat(L, top))
                    FieldTypeError(L, field, "vmath.quat");
                const tnVMath::Quat* q = ArgQuat(L, top);
                f[0] = q->getX();
                f[1] = q->getY();
                f[2] = q->getZ();
                f[3] = q->getW();
                memcpy(slot, f, 4 * sizeof(float));
                break;
            }
            case KNOWN_MATRIX4:
            {
                if (!AsMatrix4(L, top))
                    FieldTypeError(L, field, "vmath.matrix4");
                const tnVMath::Matrix4* m = ArgMatrix4(L, top);
                // Column-major: field mCR at float 4C+R.
                for (int c = 0; c < 4; ++c)
                    for (int r = 0; r < 4; ++r)
                        f[4 * c + r] = m->getElem(c, r);
                memcpy(slot, f, 16 * sizeof(float));
                break;
            }
            // Reading is still supported: PushLuaRef resolves such a field when a struct is turned
            // into a table.
            case KNOWN_LUA_REF:
                // Registry references are made by native code only; one taken
                // from a table would let a script name any registry value.
                luaL_error(L, "Field %s is a registry reference and can't be set from a table", field->m_Name);
                break;
            case KNOWN_NONE:
                if (!lua_istable(L, top))
                    FieldTypeError(L, field, "table");
                StructFromTable(w, sub, slot, top);
                break;
        }
    }

    // Converts the value on top of the stack into one field or array element.
    static void WriteValue(Writer* w, const tnTDF::FieldDesc* field, char* slot)
    {
        lua_State* L = w->m_L;
        switch (field->m_Type)
        {
            case tnTDF::TYPE_FLOAT:
            {
                // lua_isnumber also accepts strings that convert to a number, so "1.5" is a valid
                // value here.
                if (!lua_isnumber(L, -1))
                    FieldTypeError(L, field, "number");
                float value = (float)lua_tonumber(L, -1);
                memcpy(slot, &value, sizeof(value));
                break;
            }
            case tnTDF::TYPE_UINT64:
            {
                if (!IsHashValue(L, -1))
                    FieldTypeError(L, field, "hash");
                uint64_t value = ArgHash(L, lua_gettop(L));
                memcpy(slot, &value, sizeof(value));
                break;
            }
            case tnTDF::TYPE_INT32:
            case tnTDF::TYPE_ENUM:
            case tnTDF::TYPE_UINT32:
            {
                if (!lua_isnumber(L, -1))
                    FieldTypeError(L, field, "number");
                // Both signed and unsigned values keep their low 32 bits.
                uint32_t value = (uint32_t)(int64_t)lua_tointeger(L, -1);
                memcpy(slot, &value, sizeof(value));
                break;
            }
            // No type check: Lua truth decides, so nil and false give 0 and everything else gives
            // 1, the number 0 included.
            case tnTDF::TYPE_BOOL:
                *(uint8_t*)slot = lua_toboolean(L, -1) ? 1 : 0;
                break;
            case tnTDF::TYPE_STRING:
            {
                // Numbers pass this test as well. lua_tolstring then turns the stack slot into a
                // string in place, which leaves the source table alone because the slot holds a
                // copy of its value.
                if (!lua_isstring(L, -1))
                    FieldTypeError(L, field, "string");
                size_t length = 0;
                const char* text = lua_tolstring(L, -1, &length);
                StoreDistance(w, slot, PlaceText(w, text, length));
                break;
            }
            case tnTDF::TYPE_MESSAGE:
                WriteMessageValue(w, field, slot);
                break;
            default:
                luaL_error(L, "Unsupported type %d in field %s", (int)field->m_Type, field->m_Name);
                break;
        }
    }

    // Expects the field's value on top of the stack and leaves it there for the caller to pop. A
    // single value goes straight into the slot. A repeated field puts its elements in the data
    // area and fills the slot with an 8-byte distance followed by a 32-bit count.
    static void FieldFromLua(Writer* w, const tnTDF::FieldDesc* field, char* slot)
    {
        lua_State* L = w->m_L;
        if (field->m_Label != tnTDF::LABEL_REPEATED)
        {
            WriteValue(w, field, slot);
            return;
        }

        if (!lua_istable(L, -1))
            FieldTypeError(L, field, "table");
        int table = lua_gettop(L);
        // The length comes from the table's array part without metamethods, so string keys are
        // ignored. A nil hole inside that length is still converted as an element, and a number
        // field, for instance, reports it as a type error.
        uint64_t count = lua_objlen(L, table);
        uint32_t element_size = GetElementSize(field);
        if (element_size == 0)
            luaL_error(L, "Unsupported type %d in field %s", (int)field->m_Type, field->m_Name);

        size_t used = (size_t)(w->m_Cursor - w->m_Start);
        // Rounds up to a multiple of 16 from the message start: 37 bytes used gives 48, and 48
        // stays 48.
        size_t aligned = (used + 15) & ~(size_t)15;
        size_t room = (size_t)(w->m_End - w->m_Start);
        // The first test keeps the subtraction in the second from wrapping. With a 64-byte buffer
        // and the array starting at 48, 16 bytes remain: four floats fit, a fifth raises the
        // error. The product is computed in 64 bits.
        if (aligned > room || count * element_size > room - aligned)
            luaL_error(L, "Message too large.");
        // Clears the alignment gap so the finished message carries no leftover buffer content.
        memset(w->m_Cursor, 0, aligned - used);
        char* elements = w->m_Start + aligned;
        size_t size = (size_t)(count * element_size);
        // Elements start out zeroed because WriteDefaults skips fields that have no default and
        // relies on the memory already being clear.
        memset(elements, 0, size);
        // The whole array is claimed before any element is converted. Elements may place texts or
        // arrays of their own, and these must land behind the array rather than on top of it.
        w->m_Cursor = elements + size;

        StoreDistance(w, slot, elements);
        // Nothing is lost in the narrowing: an element takes at least one byte and the room check
        // has bounded the total by a buffer whose size is itself 32-bit.
        uint32_t count32 = (uint32_t)count;
        memcpy(slot + 8, &count32, sizeof(count32));

        // Lua counts from 1 and the struct array from 0, so element 0 comes from key 1. Popping
        // after each one keeps the stack flat however long the array is.
        for (uint32_t i = 0; i < count32; ++i)
        {
            lua_rawgeti(L, table, (int)i + 1);
            WriteValue(w, field, elements + (size_t)i * element_size);
            lua_pop(L, 1);
        }
    }

    // Copies a descriptor default in its stored binary form. For a string the default is a
    // zero-terminated text, which takes up data area and can therefore fail when the buffer is
    // full.
    static void WriteDefault(Writer* w, const tnTDF::FieldDesc* field, char* slot)
    {
        switch (field->m_Type)
        {
            case tnTDF::TYPE_FLOAT:
            case tnTDF::TYPE_INT32:
            case tnTDF::TYPE_UINT32:
            case tnTDF::TYPE_ENUM:
                memcpy(slot, field->m_DefaultValue, 4);
                break;
            case tnTDF::TYPE_UINT64:
                memcpy(slot, field->m_DefaultValue, 8);
                break;
            case tnTDF::TYPE_BOOL:
                memcpy(slot, field->m_DefaultValue, 1);
                break;
            case tnTDF::TYPE_STRING:
            {
                const char* text = (const char*)field->m_DefaultValue;
                StoreDistance(w, slot, PlaceText(w, text, strlen(text)));
                break;
            }
            default:
                luaL_error(w->m_L, "Unsupported type %d for default value in field %s", (int)field->m_Type, field->m_Name);
                break;
        }
    }

    // Fills an optional field that is absent from the table and has no default of its own.
    static void WriteZero(Writer* w, const tnTDF::FieldDesc* field, char* slot)
    {
        switch (field->m_Type)
        {
            case tnTDF::TYPE_FLOAT:
            case tnTDF::TYPE_INT32:
            case tnTDF::TYPE_UINT32:
            case tnTDF::TYPE_ENUM:
                memset(slot, 0, 4);
                break;
            case tnTDF::TYPE_UINT64:
                memset(slot, 0, 8);
                break;
            case tnTDF::TYPE_BOOL:
                memset(slot, 0, 1);
                break;
            // An empty text still takes one byte in the data area. Its distance then lies beyond
            // the struct, so the reader pushes "" and not nil.
            case tnTDF::TYPE_STRING:
                StoreDistance(w, slot, PlaceText(w, "", 0));
                break;
            // An absent nested message still gets the defaults of its own fields.
            case tnTDF::TYPE_MESSAGE:
                WriteDefaults(w, field->m_MessageDescriptor, slot);
                break;
            default:
                luaL_error(w->m_L, "Unsupported type %d for unity value in field %s", (int)field->m_Type, field->m_Name);
                break;
        }
    }

    // Touches only fields that have a default, so the memory must be initialised beforehand;
    // MessageFromTable and FieldFromLua clear it. Repeated fields are skipped, and in cleared
    // memory they read as empty arrays. Nested messages are descended into even if they carry no
    // default themselves.
    static void WriteDefaults(Writer* w, const tnTDF::MessageDesc* desc, char* message)
    {
        for (uint32_t i = 0; i < desc->m_FieldCount; ++i)
        {
            const tnTDF::FieldDesc* field = &desc->m_Fields[i];
            if (field->m_Label == tnTDF::LABEL_REPEATED)
                continue;
            char* slot = message + field->m_Offset;
            if (field->m_Type == tnTDF::TYPE_MESSAGE)
                WriteDefaults(w, field->m_MessageDescriptor, slot);
            else if (field->m_DefaultValue)
                WriteDefault(w, field, slot);
        }
    }

    // Walks the descriptor, not the table, so keys the descriptor doesn't know are silently
    // ignored. The table index must be absolute, as keys are pushed before each lookup.
    static void StructFromTable(Writer* w, const tnTDF::MessageDesc* desc, char* message, int table)
    {
        lua_State* L = w->m_L;
        // Each nesting level keeps values on the Lua stack while deeper ones are converted, so
        // every level reserves its own slots and fails with a Lua error when the stack can't grow.
        luaL_checkstack(L, 4, "message nested too deep");
        for (uint32_t i = 0; i < desc->m_FieldCount; ++i)
        {
            const tnTDF::FieldDesc* field = &desc->m_Fields[i];
            char* slot = message + field->m_Offset;
            lua_pushstring(L, field->m_Name);
            // The raw lookup bypasses metamethods, so no script code runs in the middle of a
            // conversion. Only nil counts as absent; false is a value. For an absent field the
            // required and repeated test comes first, so a required field raises an error even if
            // its descriptor has a default.
            lua_rawget(L, table);
            if (!lua_isnil(L, -1))
                FieldFromLua(w, field, slot);
            else if (field->m_Label == tnTDF::LABEL_REQUIRED || field->m_Label == tnTDF::LABEL_REPEATED)
                luaL_error(L, "Field %s not specified in table", field->m_Name);
            else if (field->m_DefaultValue)
                WriteDefault(w, field, slot);
            else
                WriteZero(w, field, slot);
            lua_pop(L, 1);
        }
    }

    uint32_t MessageFromTable(lua_State* L, const tnTDF::MessageDesc* desc, char* buffer, uint32_t buffer_size, int index)
    {
        // Makes a relative index absolute, since later pushes would shift its meaning: with 3
        // values on the stack, -1 becomes 3. Pseudo-indices, at or below LUA_REGISTRYINDEX, must
        // stay as they are.
        if (index < 0 && index > LUA_REGISTRYINDEX)
            index = lua_gettop(L) + index + 1;
        TN_LUA_STACK_CHECK(L, 0);
        // Has to come before the memset, which clears the full struct size.
        if (buffer_size < desc->m_Size)
            luaL_error(L, "sizeof(%s) > %d", desc->m_Name, (int)buffer_size);
        luaL_checktype(L, index, LUA_TTABLE);

        // Untouched fields and padding read as zero, never as stale bytes.
        memset(buffer, 0, desc->m_Size);
        // The data area begins right after the struct. Every stored distance is therefore at least
        // m_Size, which is what lets ReadPointer treat smaller ones as none.
        Writer w = { L, buffer, buffer + desc->m_Size, buffer + buffer_size };
        StructFromTable(&w, desc, buffer, index);
        // A 32-byte struct with the single text "hello" uses 38 bytes; the end isn't padded.
        return (uint32_t)(w.m_Cursor - buffer);
    }

    char* WriteMessageDefaults(lua_State* L, const tnTDF::MessageDesc* desc, char* message, char* cursor, char* end)
    {
        TN_LUA_STACK_CHECK(L, 0);
        // The struct isn't cleared here, so fields without a default keep what the caller left in
        // them.
        Writer w = { L, message, cursor, end };
        WriteDefaults(&w, desc, message);
        return w.m_Cursor;
    }

    // ---- Struct to table ----

    struct Reader
    {
        lua_State*  m_L;
        // The outermost struct: distances are measured from it, and a distance
        // that falls inside it means none.
        const char* m_Start;
        // Size of the outermost struct, even while a nested one is being read.
        uint32_t    m_StartSize;
        // True when pointer slots hold distances, false when they hold real addresses.
        bool        m_Offsets;
    };

    // Returns null for an absent target in either mode. With a 32-byte struct, distances 0 to 31
    // mean none and 32 is the first byte of the data area, so a zeroed slot reads as none.
    static const char* ReadPointer(const Reader* r, const char* slot)
    {
        if (r->m_Offsets)
        {
            uint64_t distance;
            memcpy(&distance, slot, sizeof(distance));
            return distance < r->m_StartSize ? 0 : r->m_Start + distance;
        }
        const char* pointer;
        memcpy(&pointer, slot, sizeof(pointer));
        return pointer;
    }

    static void PushStruct(const Reader* r, const tnTDF::MessageDesc* desc, const char* message);

    // refs[1] names a context table in the registry and refs[0] the value inside that table.
    // Exactly one value is pushed on each path, nil included, because PushStruct goes on to store
    // it under a key.
    static void PushLuaRef(lua_State* L, const char* slot)
    {
        int32_t refs[2];
        memcpy(refs, slot, sizeof(refs));
        if (refs[0] == 0)
        {
            lua_pushnil(L);
            return;
        }
        // The context table reference comes with the message: anything but a
        // table under it is refused rather than indexed.
        lua_rawgeti(L, LUA_REGISTRYINDEX, refs[1]);
        if (!lua_istable(L, -1))
        {
            lua_pop(L, 1);
            lua_pushnil(L);
            return;
        }
        lua_rawgeti(L, -1, refs[0]);
        // Drops the context table from beneath the value, leaving the value alone on top.
        lua_remove(L, -2);
    }

    // The mirror of WriteMessageValue: both must agree on the float order, or values would change
    // on a round trip.
    static void PushMessageValue(const Reader* r, const tnTDF::FieldDesc* field, const char* slot)
    {
        lua_State* L = r->m_L;
        const tnTDF::MessageDesc* sub = field->m_MessageDescriptor;
        float f[16];
        switch (GetKnownType(sub))
        {
            case KNOWN_VECTOR3:
                memcpy(f, slot, 3 * sizeof(float));
                PushVector3Value(L, tnVMath::Vector3(f[0], f[1], f[2]));
                break;
            case KNOWN_VECTOR4:
                memcpy(f, slot, 4 * sizeof(float));
                PushVector4Value(L, tnVMath::Vector4(f[0], f[1], f[2], f[3]));
                break;
            case KNOWN_QUAT:
                memcpy(f, slot, 4 * sizeof(float));
                PushQuatValue(L, tnVMath::Quat(f[0], f[1], f[2], f[3]));
                break;
            case KNOWN_MATRIX4:
            {
                memcpy(f, slot, 16 * sizeof(float));
                tnVMath::Matrix4 m;
                for (int c = 0; c < 4; ++c)
                    for (int row = 0; row < 4; ++row)
                        m.setElem(c, row, f[4 * c + row]);
                PushMatrix4Value(L, m);
                break;
            }
            case KNOWN_LUA_REF:
                PushLuaRef(L, slot);
                break;
            case KNOWN_NONE:
                PushStruct(r, sub, slot);
                break;
        }
    }

    static void PushValue(const Reader* r, const tnTDF::FieldDesc* field, const char* slot)
    {
        lua_State* L = r->m_L;
        switch (field->m_Type)
        {
            case tnTDF::TYPE_FLOAT:
            {
                float value;
                memcpy(&value, slot, sizeof(value));
                lua_pushnumber(L, value);
                break;
            }
            case tnTDF::TYPE_UINT64:
            {
                uint64_t value;
                memcpy(&value, slot, sizeof(value));
                PushHashValue(L, value);
                break;
            }
            case tnTDF::TYPE_INT32:
            case tnTDF::TYPE_ENUM:
            {
                int32_t value;
                memcpy(&value, slot, sizeof(value));
                lua_pushinteger(L, value);
                break;
            }
            case tnTDF::TYPE_UINT32:
            {
                uint32_t value;
                memcpy(&value, slot, sizeof(value));
                // Pushed as a number because lua_Integer may be only 32 bits wide, where
                // 4294967295 would turn into -1.
                lua_pushnumber(L, (lua_Number)value);
                break;
            }
            case tnTDF::TYPE_BOOL:
                lua_pushboolean(L, *(const uint8_t*)slot != 0);
                break;
            case tnTDF::TYPE_STRING:
            {
                const char* text = ReadPointer(r, slot);
                if (text)
                    lua_pushstring(L, text);
                else
                    lua_pushnil(L);
                break;
            }
            case tnTDF::TYPE_MESSAGE:
                PushMessageValue(r, field, slot);
                break;
            default:
                luaL_error(L, "Unsupported type %d in field %s", (int)field->m_Type, field->m_Name);
                break;
        }
    }

    // Pushes one new table with a key for each field that has a value. It recurses through
    // PushValue and PushMessageValue, and nested structs keep the outermost start in the Reader so
    // their distances resolve correctly.
    static void PushStruct(const Reader* r, const tnTDF::MessageDesc* desc, const char* message)
    {
        lua_State* L = r->m_L;
        luaL_checkstack(L, 6, "message nested too deep");
        lua_createtable(L, 0, desc->m_FieldCount);
        for (uint32_t i = 0; i < desc->m_FieldCount; ++i)
        {
            const tnTDF::FieldDesc* field = &desc->m_Fields[i];
            const char* slot = message + field->m_Offset;
            lua_pushstring(L, field->m_Name);
            if (field->m_Label == tnTDF::LABEL_REPEATED)
            {
                uint32_t element_size = GetElementSize(field);
                if (element_size == 0)
                    luaL_error(L, "Unsupported type %d in field %s", (int)field->m_Type, field->m_Name);
                const char* elements = ReadPointer(r, slot);
                uint32_t count;
                memcpy(&count, slot + 8, sizeof(count));
                // Without a target the stored count is ignored, so the script gets an empty table
                // and can still iterate over it.
                if (!elements)
                    count = 0;
                lua_createtable(L, (int)count, 0);
                for (uint32_t e = 0; e < count; ++e)
                {
                    PushValue(r, field, elements + (size_t)e * element_size);
                    lua_rawseti(L, -2, (int)e + 1);
                }
            }
            else
            {
                PushValue(r, field, slot);
            }
            // A nil value, from a missing string or an unset reference, leaves the key out of the
            // table.
            lua_rawset(L, -3);
        }
    }

    static tnHashTable<uint64_t, MessageDecoder>& GetDecoders()
    {
        // Built on first use, so modules may register from static initialisers.
        static tnHashTable<uint64_t, MessageDecoder> decoders;
        return decoders;
    }

    void RegisterMessageDecoder(const tnTDF::MessageDesc* desc, MessageDecoder decoder)
    {
        tnHashTable<uint64_t, MessageDecoder>& decoders = GetDecoders();
        // Decoders are keyed by the descriptor's address, not its name, so a lookup must pass the
        // very same descriptor object.
        uint64_t key = (uint64_t)(uintptr_t)desc;
        MessageDecoder* existing = decoders.Get(key);
        if (existing)
        {
            *existing = decoder;
            return;
        }
        if (decoders.Full())
        {
            // Grows by 128 entries and sizes the table for a load of 80 percent: the first growth
            // from 0 gives capacity 128 with a table size of 160, the next 256 with 320.
            uint32_t capacity = decoders.Capacity() + 128;
            decoders.SetCapacity(capacity * 100 / 80, capacity);
        }
        decoders.Put(key, decoder);
    }

    void PushMessageTable(lua_State* L, const tnTDF::MessageDesc* desc, const char* data, bool pointers_are_offsets)
    {
        TN_LUA_STACK_CHECK(L, 1);
        // Only the outermost descriptor is looked up. Nested messages go through PushStruct, which
        // doesn't consult the registered decoders.
        MessageDecoder* decoder = GetDecoders().Get((uint64_t)(uintptr_t)desc);
        if (decoder)
        {
            int result = (*decoder)(L, desc, data);
            if (result != 0)
                luaL_error(L, "Failed to decode %s message (%d)", desc->m_Name, result);
            return;
        }
        Reader r = { L, data, desc->m_Size, pointers_are_offsets };
        PushStruct(&r, desc, data);
    }
}
