// image.load: a decoded image as a table of width, height, type and pixel bytes.
#include "script/script_image.h"

#include <stdint.h>

#include "tlib/codec/image.h"
#include "tlib/diag/log.h"

#include "script/script.h"

namespace tnScript
{
    // Decodes the string a script passes in and copies the result into a new Lua table, so the
    // script never holds the decoder's own buffer. That buffer belongs to a holder that lives for
    // one call. Failed decoding is logged as a warning and answered with nil rather than a Lua
    // error. The same three texts serve as module constants and as the type field of a loaded
    // image, so a script can compare one with the other.
    static const char TYPE_RGB_TEXT[] = "rgb";
    static const char TYPE_RGBA_TEXT[] = "rgba";
    static const char TYPE_LUMINANCE_TEXT[] = "l";

    // Frees the pixels however image.load leaves.
    struct ImageHolder
    {
        ~ImageHolder() { tnImage::Free(&m_Image); }
        tnImage::Image m_Image;
    };

    static const char* TypeText(tnImage::Type type)
    {
        switch (type)
        {
            case tnImage::TYPE_RGB:       return TYPE_RGB_TEXT;
            case tnImage::TYPE_RGBA:      return TYPE_RGBA_TEXT;
            case tnImage::TYPE_LUMINANCE: return TYPE_LUMINANCE_TEXT;
        }
        return "";
    }

    static int Image_Load(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        luaL_checktype(L, 1, LUA_TSTRING);
        size_t size = 0;
        const char* data = lua_tolstring(L, 1, &size);
        // Premultiplying is opt-in: the flag is read only when the call has exactly two arguments.
        bool premultiply = lua_gettop(L) == 2 && lua_toboolean(L, 2);

        ImageHolder holder;
        // This preset stands as the result when the data is too long for a 32-bit size, as the
        // decoder is then not called.
        tnImage::Result result = tnImage::RESULT_IMAGE_ERROR;
        // The decoder takes 32-bit sizes.
        if (size <= UINT32_MAX)
            result = tnImage::Load(data, (uint32_t)size, premultiply, &holder.m_Image);
        if (result != tnImage::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "SCRIPT", "failed to load image (%d)", (int)result);
            lua_pushnil(L);
            return 1;
        }

        const tnImage::Image& image = holder.m_Image;
        lua_createtable(L, 0, 4);
        lua_pushinteger(L, (lua_Integer)image.m_Width);
        lua_setfield(L, -2, "width");
        lua_pushinteger(L, (lua_Integer)image.m_Height);
        lua_setfield(L, -2, "height");
        lua_pushstring(L, TypeText(image.m_Type));
        lua_setfield(L, -2, "type");
        // The cast comes first so that the product is formed in size_t. An image of 4 x 2 pixels
        // at 3 bytes each gives 24 bytes; the explicit length keeps zero bytes in the pixel data.
        size_t bytes = (size_t)image.m_Width * image.m_Height * tnImage::BytesPerPixel(image.m_Type);
        lua_pushlstring(L, (const char*)image.m_Buffer, bytes);
        lua_setfield(L, -2, "buffer");
        return 1;
    }

    static const luaL_Reg IMAGE_FUNCTIONS[] =
    {
        { "load", Image_Load },
        { 0, 0 },
    };

    void InitImageModule(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        // luaL_register leaves the module table on the stack; the constants go into it before the
        // final pop.
        luaL_register(L, "image", IMAGE_FUNCTIONS);
        lua_pushstring(L, TYPE_RGB_TEXT);
        lua_setfield(L, -2, "TYPE_RGB");
        lua_pushstring(L, TYPE_RGBA_TEXT);
        lua_setfield(L, -2, "TYPE_RGBA");
        lua_pushstring(L, TYPE_LUMINANCE_TEXT);
        lua_setfield(L, -2, "TYPE_LUMINANCE");
        lua_pop(L, 1);
    }

    TN_SCRIPT_MODULE(Image, "image", MODULE_ORDER_IMAGE, InitImageModule, 0, 0);
}
