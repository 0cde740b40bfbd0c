// Conversion between property values and Lua values, and property containers
// built from the serialized Lua tables scripts hand to factories.
#ifndef TN_GAMEOBJECT_GAMEOBJECT_PROPS_LUA_H
#define TN_GAMEOBJECT_GAMEOBJECT_PROPS_LUA_H

#include <stdint.h>
#include <lua.hpp>
#include "gameobject/gameobject_props.h"

namespace tnScript { struct Context; }

namespace tnGameObject
{
    // The property type of the Lua value at index, or PROPERTY_TYPE_COUNT
    // after logging why it cannot be a property. Never raises.
    PropertyType   LuaValueToPropertyType(lua_State* L, int index);
    // Whether the Lua value at index can be a property; logs nothing.
    bool           IsPropertyLuaValue(lua_State* L, int index);
    // NUMBER keeps the full double. PROPERTY_RESULT_UNSUPPORTED_TYPE for refused values.
    PropertyResult LuaToPropertyValue(lua_State* L, int index, PropertyValue* out_value);
    // A number, the interned hash, a url, a vmath vector3/vector4/quat or a boolean.
    void           PushPropertyValue(lua_State* L, const PropertyValue& value);

    // From a table image (sys.serialize form). Size 0 gives an empty
    // container; a value that cannot be a property, or an image that does not
    // decode, gives null. The Lua stack is unchanged on exit.
    PropertyContainer* CreatePropertyContainerFromLua(tnScript::Context* context, const uint8_t* buffer, uint32_t buffer_size);
}

#endif
