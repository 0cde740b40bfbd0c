// The `resource` module: replacing and reading resources through the
// factory it was registered with. Bad arguments and failed replacements are
// Lua errors; the live-update functions are in script_resource_liveupdate.cpp.
#include "gamesys/scripts/script_resource.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "gamesys/gamesys_script.h"
#include "gamesys/resources/res_buffer.h"
#include "gamesys/scripts/script_buffer.h"
#include "graphics/graphics.h"
#include "liveupdate/liveupdate.h"
#include "script/script.h"
#include "script/script_hash.h"

namespace tnGameSystem
{
    // Binds Lua functions that replace, load and read resources through the factory in g_Factory.
    // Raw bytes pass through SetBytes, while set_texture wraps the bytes of a buffer in a texture
    // message built by BuildTextureImage and hands that message to the factory. The buffer
    // functions work directly on the loaded resource that FindOfType locates. Failures end in a
    // Lua error that does not return, so whatever a function has allocated is released before it
    // raises. A buffer from load belongs to Lua, whereas get_buffer hands out a counted reference
    // to the resource.
    static const uint32_t ERROR_TEXT_SIZE = 256;
    static const uint32_t MAX_TEXTURE_SIZE = 65535;
    static const uint32_t CUBE_MAP_FACES = 6;

    // Shared by all functions here and set by ScriptResourceRegister. There is one for the whole
    // process, so registering again with another factory redirects the functions of earlier Lua
    // states too.
    static tnResource::HFactory g_Factory = 0;

    // The pixel format of a texture image for each accepted module format.
    struct FormatCode
    {
        int64_t  m_Format;       // TEXTURE_FORMAT_*
        uint32_t m_ImageFormat;  // texture_image.image_format
        // A zero makes the computed minimum size 0, which leaves compressed data without a length
        // check.
        uint32_t m_BytesPerPixel; // 0 for compressed formats
    };

    // Decides which formats set_texture accepts. A constant that is exported to Lua but has no row
    // here, such as TEXTURE_FORMAT_DEPTH, is answered with TEXTURE_IMAGE_INVALID_FORMAT.
    static const FormatCode FORMAT_CODES[] = {
        {tnGraphics::TEXTURE_FORMAT_LUMINANCE, tnGraphicsTDF::IMAGE_FORMAT_LUMINANCE, 1},
        {tnGraphics::TEXTURE_FORMAT_RGB, tnGraphicsTDF::IMAGE_FORMAT_RGB, 3},
        {tnGraphics::TEXTURE_FORMAT_RGBA, tnGraphicsTDF::IMAGE_FORMAT_RGBA, 4},
        {tnGraphics::TEXTURE_FORMAT_RGB_PVRTC_2BPPV1, tnGraphicsTDF::IMAGE_FORMAT_RGB_PVRTC_2BPPV1, 0},
        {tnGraphics::TEXTURE_FORMAT_RGB_PVRTC_4BPPV1, tnGraphicsTDF::IMAGE_FORMAT_RGB_PVRTC_4BPPV1, 0},
        {tnGraphics::TEXTURE_FORMAT_RGBA_PVRTC_2BPPV1, tnGraphicsTDF::IMAGE_FORMAT_RGBA_PVRTC_2BPPV1, 0},
        {tnGraphics::TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1, tnGraphicsTDF::IMAGE_FORMAT_RGBA_PVRTC_4BPPV1, 0},
        {tnGraphics::TEXTURE_FORMAT_RGB_ETC1, tnGraphicsTDF::IMAGE_FORMAT_RGB_ETC1, 0},
    };

    // Fills out with a message describing one image with a single mipmap level. Nothing is copied:
    // the record points at data and into itself, so data has to outlive it and the record must not
    // be copied or moved once built. On failure out is left untouched and only out_needed is
    // written.
    TextureImageResult BuildTextureImage(int64_t type, int64_t width, int64_t height, int64_t format, const void* data,
                                         uint32_t data_size, TextureImageRecord* out, uint64_t* out_needed)
    {
        *out_needed = 0;
        if (type != tnGraphics::TEXTURE_TYPE_2D && type != tnGraphics::TEXTURE_TYPE_CUBE_MAP)
            return TEXTURE_IMAGE_INVALID_TYPE;
        const FormatCode* code = 0;
        for (const FormatCode& c : FORMAT_CODES)
        {
            if (c.m_Format == format)
                code = &c;
        }
        if (!code)
            return TEXTURE_IMAGE_INVALID_FORMAT;
        // Has to come before the multiplication, whose bound rests on these limits. The arguments
        // are still 64-bit here, so an oversized value is refused instead of being cut to a small
        // one by the casts below.
        if (width < 1 || height < 1 || width > MAX_TEXTURE_SIZE || height > MAX_TEXTURE_SIZE)
            return TEXTURE_IMAGE_INVALID_SIZE;
        const uint32_t faces = type == tnGraphics::TEXTURE_TYPE_CUBE_MAP ? CUBE_MAP_FACES : 1;
        // At most 65535^2 x 4 x 6 bytes: no overflow.
        *out_needed = (uint64_t)width * (uint64_t)height * code->m_BytesPerPixel * faces;
        // A 16 x 16 RGBA texture needs 16 * 16 * 4 = 1024 bytes, and 6144 as a cube map. Extra
        // bytes are accepted. For compressed formats the need is 0, so this test never fails.
        if (data_size < *out_needed)
            return TEXTURE_IMAGE_TOO_FEW_BYTES;

        memset(out, 0, sizeof(*out));
        out->m_MipMapOffset = 0;
        // The size of one face, not of the whole image: 6144 bytes of cube map give 1024. It comes
        // from the supplied size instead of the computed need, since that is 0 for compressed
        // formats.
        out->m_MipMapSize = data_size / faces;
        tnGraphicsTDF::Image& image = out->m_Image;
        image.m_Width = (uint32_t)width;
        image.m_Height = (uint32_t)height;
        image.m_OriginalWidth = (uint32_t)width;
        image.m_OriginalHeight = (uint32_t)height;
        image.m_Format = (tnGraphicsTDF::TextureImageImageFormat)code->m_ImageFormat;
        // These arrays have one element each and point at members of the same record, which is
        // what ties the message to the record's address.
        image.m_MipMapOffset.m_Data = &out->m_MipMapOffset;
        image.m_MipMapOffset.m_ArrayCount = 1;
        image.m_MipMapSize.m_Data = &out->m_MipMapSize;
        image.m_MipMapSize.m_ArrayCount = 1;
        // The cast only drops const to fit the message field; this function does not write through
        // the pointer.
        image.m_Data.m_Data = (uint8_t*)data;
        image.m_Data.m_ArrayCount = data_size;
        image.m_CompressionType = tnGraphicsTDF::COMPRESSION_TYPE_PLAIN;
        tnGraphicsTDF::TextureImage& texture_image = out->m_TextureImage;
        texture_image.m_Alternatives.m_Data = &image;
        texture_image.m_Alternatives.m_ArrayCount = 1;
        texture_image.m_Type = faces == 1 ? tnGraphicsTDF::TYPE_2D : tnGraphicsTDF::TYPE_CUBEMAP;
        texture_image.m_Count = 0;
        return TEXTURE_IMAGE_OK;
    }

    // Raises the error report of a failed replacement.
    static int RaiseResourceError(tnScript::LuaStackCheck& check, tnResource::Result result, uint64_t path_hash)
    {
        // snprintf cuts a message with a very long path to 255 characters and still terminates it.
        char text[ERROR_TEXT_SIZE];
        const unsigned long long hash = (unsigned long long)path_hash;
        const char* path = tnHashReverseSafe64(path_hash);
        if (result == tnResource::RESULT_NOT_SUPPORTED)
            snprintf(text, sizeof(text), "The resource type does not support this operation (%d): %llu, %s", (int)result, hash, path);
        else if (result == tnResource::RESULT_RESOURCE_NOT_FOUND)
            snprintf(text, sizeof(text), "The resource was not found (%d): %llu, %s", (int)result, hash, path);
        else
            snprintf(text, sizeof(text), "The resource was not updated (%d): %llu, %s", (int)result, hash, path);
        // The finished text is passed as an argument, not as the format, so a percent sign in a
        // path is printed as it is.
        return check.RaiseError("%s", text);
    }

    // Set of bytes; the factory refuses an empty replacement, so it is
    // reported as data that cannot be used.
    static tnResource::Result SetBytes(uint64_t path_hash, const void* bytes, uint32_t size)
    {
        if (size == 0)
            return tnResource::RESULT_INVALID_DATA;
        return tnResource::Set(g_Factory, path_hash, bytes, size);
    }

    // Takes a path or its hash and a buffer whose bytes replace the resource's content. The
    // resource type is not checked here; a refusal by the factory comes back as a result code and
    // is raised.
    static int Resource_Set(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        const tnHash64 path_hash = tnScript::ArgHashOrString(L, 1);
        const tnBuffer::BufferHandle buffer = CheckBufferArg(L, 2);
        void* bytes = 0;
        uint32_t size = 0;
        tnBuffer::GetBytes(buffer, &bytes, &size);
        tnResource::Result r = SetBytes(path_hash, bytes, size);
        if (r != tnResource::RESULT_OK)
            return RaiseResourceError(lua_stack_check, r, path_hash);
        return 0;
    }

    // Takes the path as a string only, since GetRaw needs the name and not its hash. The bytes are
    // returned in a new buffer with one uint8 stream called "data", so a 1500-byte file gives 1500
    // elements.
    static int Resource_Load(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        const char* path = luaL_checkstring(L, 1);
        void* data = 0;
        uint32_t size = 0;
        tnResource::Result r = tnResource::GetRaw(g_Factory, path, &data, &size);
        // The path is hashed only for the report, because RaiseResourceError works from a hash.
        if (r != tnResource::RESULT_OK)
            return RaiseResourceError(lua_stack_check, r, tnHashString64(path));

        tnBuffer::StreamDesc stream;
        stream.m_Name = tnHashString64("data");
        stream.m_ValueType = tnBuffer::VALUE_TYPE_UINT8;
        stream.m_ValueCount = 1;
        tnBuffer::BufferHandle buffer = 0;
        tnBuffer::Result br = tnBuffer::Create(size, &stream, 1, &buffer);
        if (br != tnBuffer::RESULT_OK)
        {
            // GetRaw leaves the memory to this function. It has to be freed before the error is
            // raised, as the lines after RaiseError are not reached.
            free(data);
            return lua_stack_check.RaiseError("resource.load: Failed creating buffer: %s", tnBuffer::GetResultName(br));
        }
        void* bytes = 0;
        tnBuffer::GetBytes(buffer, &bytes, 0);
        // With no bytes there is nothing to copy, and memcpy must not be given a null pointer even
        // for size 0.
        if (size > 0)
            memcpy(bytes, data, size);
        free(data);
        LuaHBuffer value;
        value.m_Buffer = buffer;
        // The owner tag tells which member of LuaHBuffer is set: m_Buffer here, m_BufferRes in
        // Resource_GetBuffer.
        value.m_Owner = BUFFER_OWNER_LUA;
        PushBuffer(L, value);
        return 1;
    }

    // A number field of the table argument, truncated toward zero.
    static int64_t TableInteger(lua_State* L, tnScript::LuaStackCheck& check, int table, const char* key)
    {
        lua_getfield(L, table, key);
        // Strict on purpose of the message: a string such as "64" is refused, and an absent key is
        // reported as "got nil".
        if (lua_type(L, -1) != LUA_TNUMBER)
        {
            // Read before the pop, while the value is still on the stack. The name itself is a
            // constant string of Lua and stays valid afterwards.
            const char* type = luaL_typename(L, -1);
            lua_pop(L, 1);
            check.RaiseError("Wrong type for table attribute '%s'. Expected number, got %s", key, type);
        }
        const int64_t value = NumberToInt64(lua_tonumber(L, -1));
        lua_pop(L, 1);
        return value;
    }

    // The descriptor of the loaded resource at the path when its type has the extension.
    static tnResource::Result FindOfType(uint64_t path_hash, const char* extension, tnResource::ResourceDescriptor** out)
    {
        *out = tnResource::FindDescriptorByHash(g_Factory, path_hash);
        // The lookup covers loaded resources only; it does not load one. The descriptor is also
        // set when the result is RESULT_WRONG_TYPE, so callers should go by the result and not by
        // the pointer.
        if (!*out)
            return tnResource::RESULT_RESOURCE_NOT_FOUND;
        tnResource::ResourceType* type = 0;
        // An extension that is not registered gives the same result as a resource of another type.
        if (tnResource::FindTypeByExtension(g_Factory, extension, &type) != tnResource::RESULT_OK || (*out)->m_ResourceType != type)
            return tnResource::RESULT_WRONG_TYPE;
        return tnResource::RESULT_OK;
    }

    // Lua arguments: path or hash, a table with type, width, height and format, and a buffer with
    // the pixels. All of them are validated before the factory is touched, so a rejected call
    // leaves the texture as it was.
    static int Resource_SetTexture(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        const tnHash64 path_hash = tnScript::ArgHashOrString(L, 1);
        luaL_checktype(L, 2, LUA_TTABLE);
        const int64_t type = TableInteger(L, lua_stack_check, 2, "type");
        const int64_t width = TableInteger(L, lua_stack_check, 2, "width");
        const int64_t height = TableInteger(L, lua_stack_check, 2, "height");
        const int64_t format = TableInteger(L, lua_stack_check, 2, "format");
        const tnBuffer::BufferHandle buffer = CheckBufferArg(L, 3);
        void* bytes = 0;
        uint32_t size = 0;
        tnBuffer::GetBytes(buffer, &bytes, &size);

        // Lives on the stack and points at the buffer's memory. Both last until SetResource
        // returns, as the buffer is still held as argument 3.
        TextureImageRecord record;
        uint64_t needed = 0;
        switch (BuildTextureImage(type, width, height, format, bytes, size, &record, &needed))
        {
            case TEXTURE_IMAGE_OK:
                break;
            case TEXTURE_IMAGE_INVALID_TYPE:
                return lua_stack_check.RaiseError("Unsupported texture type: %lld", (long long)type);
            case TEXTURE_IMAGE_INVALID_FORMAT:
                return lua_stack_check.RaiseError("Unsupported texture format: %lld", (long long)format);
            case TEXTURE_IMAGE_INVALID_SIZE:
                return lua_stack_check.RaiseError("Invalid texture size: %lld x %lld. Width and height must be between 1 and %u",
                                                  (long long)width, (long long)height, MAX_TEXTURE_SIZE);
            case TEXTURE_IMAGE_TOO_FEW_BYTES:
                return lua_stack_check.RaiseError("The buffer holds %u bytes, a %lld x %lld texture of format %lld needs %llu", size,
                                                  (long long)width, (long long)height, (long long)format, (unsigned long long)needed);
        }

        // Only textures are re-created from a decoded message; another type
        // would read its own file format from no bytes.
        tnResource::ResourceDescriptor* descriptor = 0;
        tnResource::Result r = FindOfType(path_hash, "texturec", &descriptor);
        // Mapped so that the script reads "does not support this operation" instead of the general
        // "was not updated".
        if (r == tnResource::RESULT_WRONG_TYPE)
            r = tnResource::RESULT_NOT_SUPPORTED;
        if (r == tnResource::RESULT_OK)
            r = tnResource::SetResource(g_Factory, path_hash, &record.m_TextureImage);
        if (r != tnResource::RESULT_OK)
            return RaiseResourceError(lua_stack_check, r, path_hash);
        return 0;
    }

    static int Resource_SetSound(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        const tnHash64 path_hash = tnScript::ArgHashOrString(L, 1);
        size_t size = 0;
        // Takes the length from Lua rather than from a terminator, so sound data with zero bytes
        // in it is passed on whole.
        const char* data = luaL_checklstring(L, 2, &size);
        // Where size_t has 64 bits, a string over 4 GB would lose its upper bits in the cast and
        // replace the sound with a fragment, so it is refused first.
        tnResource::Result r = size > UINT32_MAX ? tnResource::RESULT_INVALID_DATA : SetBytes(path_hash, data, (uint32_t)size);
        if (r != tnResource::RESULT_OK)
            return RaiseResourceError(lua_stack_check, r, path_hash);
        return 0;
    }

    // The loaded buffer resource at the path, or the Lua errors of both functions.
    static BufferResource* CheckBufferResource(tnScript::LuaStackCheck& check, uint64_t path_hash)
    {
        tnResource::ResourceDescriptor* descriptor = 0;
        tnResource::Result r = FindOfType(path_hash, "bufferc", &descriptor);
        // Tested on its own so that a path that is not loaded and a resource of another type get
        // different messages. Neither error returns, so the descriptor below is a valid one.
        if (r == tnResource::RESULT_RESOURCE_NOT_FOUND)
            check.RaiseError("Could not get buffer resource: %s", tnHashReverseSafe64(path_hash));
        if (r != tnResource::RESULT_OK)
            check.RaiseError("Resource %s is not of bufferc type.", tnHashReverseSafe64(path_hash));
        return (BufferResource*)descriptor->m_Resource;
    }

    static int Resource_GetBuffer(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        const tnHash64 path_hash = tnScript::ArgHashOrString(L, 1);
        BufferResource* resource = CheckBufferResource(lua_stack_check, path_hash);
        // Taken before the resource goes to Lua, so that the value holds a reference of its own.
        // The value carries the resource pointer and not the current buffer handle, which
        // Resource_SetBuffer may destroy.
        tnResource::AddReference(g_Factory, resource);
        LuaHBuffer value;
        value.m_BufferRes = resource;
        value.m_Owner = BUFFER_OWNER_RESOURCE;
        PushBuffer(L, value);
        return 1;
    }

    // Copies the source buffer into the resource. With equal element counts the present buffer is
    // overwritten and keeps its handle; otherwise a new one is built and swapped in only after the
    // copy has succeeded.
    static int Resource_SetBuffer(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        const tnHash64 path_hash = tnScript::ArgHashOrString(L, 1);
        BufferResource* resource = CheckBufferResource(lua_stack_check, path_hash);
        const tnBuffer::BufferHandle src = CheckBufferArg(L, 2);

        uint32_t dst_count = 0, src_count = 0;
        tnBuffer::Result r = tnBuffer::GetCount(resource->m_Buffer, &dst_count);
        if (r != tnBuffer::RESULT_OK)
            return lua_stack_check.RaiseError("Unable to get buffer size for %s: %s (%d).", tnHashReverseSafe64(path_hash),
                                              tnBuffer::GetResultName(r), (int)r);
        r = tnBuffer::GetCount(src, &src_count);
        if (r != tnBuffer::RESULT_OK)
            return lua_stack_check.RaiseError("Unable to get buffer size for source buffer: %s (%d).", tnBuffer::GetResultName(r), (int)r);

        // Another element count takes a new buffer in the resource's own layout.
        tnBuffer::BufferHandle dst = resource->m_Buffer;
        // The new buffer takes its element count from the source but its streams from the
        // resource's description, so the layout of the source never replaces that of the resource.
        if (dst_count != src_count)
        {
            const tnGameSystemTDF::BufferDesc* desc = resource->m_BufferDesc;
            const uint32_t stream_count = desc->m_Streams.m_ArrayCount;
            tnBuffer::StreamDesc streams[255];
            for (uint32_t i = 0; i < stream_count && i < 255; ++i)
            {
                const tnGameSystemTDF::StreamDesc& stream = desc->m_Streams[i];
                streams[i].m_Name = tnHashString64(stream.m_Name);
                streams[i].m_ValueType = (uint32_t)stream.m_ValueType;
                streams[i].m_ValueCount = (uint8_t)stream.m_ValueCount;
            }
            // The stream count is passed as a uint8_t, so 256 would wrap to 0. Above 255 the call
            // is skipped and reported as a mismatch; the bound in the loop has already kept the
            // writes inside the array.
            r = stream_count > 255 ? tnBuffer::RESULT_STREAM_COUNT_MISMATCH
                                   : tnBuffer::Create(src_count, streams, (uint8_t)stream_count, &dst);
            if (r != tnBuffer::RESULT_OK)
                return lua_stack_check.RaiseError("Unable to create copy buffer: %s (%d).", tnBuffer::GetResultName(r), (int)r);
        }

        r = tnBuffer::Copy(dst, src);
        if (r != tnBuffer::RESULT_OK)
        {
            // Only a buffer created above is destroyed. The resource still refers to its old one,
            // which stays in use after the error.
            if (dst != resource->m_Buffer)
                tnBuffer::Destroy(dst);
            return lua_stack_check.RaiseError("Could not copy data from buffer: %s (%d).", tnBuffer::GetResultName(r), (int)r);
        }

        if (dst != resource->m_Buffer)
        {
            uint32_t old_version = resource->m_Version;
            // Has to be read before the old buffer is destroyed. Starting from m_Version gives
            // old_version a defined value whatever the call returns.
            tnBuffer::GetContentVersion(resource->m_Buffer, &old_version);
            tnBuffer::Destroy(resource->m_Buffer);
            // Handle, element count and version change together; a stale count would no longer
            // describe the new buffer.
            resource->m_Buffer = dst;
            resource->m_ElementCount = src_count;
            resource->m_Version = ContinueContentVersion(dst, old_version);
        }
        else
        {
            // The handle is the same as before, so the version is what shows that the content has
            // changed. It is bumped first and then read back, to keep m_Version equal to the
            // buffer's own.
            tnBuffer::UpdateContentVersion(dst);
            tnBuffer::GetContentVersion(dst, &resource->m_Version);
        }
        resource->m_NameHash = path_hash;
        return 0;
    }

    static const luaL_Reg RESOURCE_FUNCTIONS[] = {
        {"set", Resource_Set},
        {"load", Resource_Load},
        {"set_texture", Resource_SetTexture},
        {"set_sound", Resource_SetSound},
        {"get_buffer", Resource_GetBuffer},
        {"set_buffer", Resource_SetBuffer},
        {0, 0},
    };

    struct Constant
    {
        const char* m_Name;
        int32_t     m_Value;
    };

    // Exported as they are, without regard to what set_texture accepts; FORMAT_CODES makes that
    // choice.
    static const Constant RESOURCE_CONSTANTS[] = {
        {"TEXTURE_TYPE_2D", tnGraphics::TEXTURE_TYPE_2D},
        {"TEXTURE_TYPE_CUBE_MAP", tnGraphics::TEXTURE_TYPE_CUBE_MAP},
        {"TEXTURE_FORMAT_LUMINANCE", tnGraphics::TEXTURE_FORMAT_LUMINANCE},
        {"TEXTURE_FORMAT_RGB", tnGraphics::TEXTURE_FORMAT_RGB},
        {"TEXTURE_FORMAT_RGBA", tnGraphics::TEXTURE_FORMAT_RGBA},
        {"TEXTURE_FORMAT_DEPTH", tnGraphics::TEXTURE_FORMAT_DEPTH},
        {"TEXTURE_FORMAT_STENCIL", tnGraphics::TEXTURE_FORMAT_STENCIL},
        {"TEXTURE_FORMAT_RGB_PVRTC_2BPPV1", tnGraphics::TEXTURE_FORMAT_RGB_PVRTC_2BPPV1},
        {"TEXTURE_FORMAT_RGB_PVRTC_4BPPV1", tnGraphics::TEXTURE_FORMAT_RGB_PVRTC_4BPPV1},
        {"TEXTURE_FORMAT_RGBA_PVRTC_2BPPV1", tnGraphics::TEXTURE_FORMAT_RGBA_PVRTC_2BPPV1},
        {"TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1", tnGraphics::TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1},
        {"TEXTURE_FORMAT_RGB_ETC1", tnGraphics::TEXTURE_FORMAT_RGB_ETC1},
        {"TEXTURE_FORMAT_RGBA_ETC2", tnGraphics::TEXTURE_FORMAT_RGBA_ETC2},
        {"TEXTURE_FORMAT_RGBA_ASTC_4x4", tnGraphics::TEXTURE_FORMAT_RGBA_ASTC_4x4},
        {"TEXTURE_FORMAT_RGB_BC1", tnGraphics::TEXTURE_FORMAT_RGB_BC1},
        {"TEXTURE_FORMAT_RGBA_BC3", tnGraphics::TEXTURE_FORMAT_RGBA_BC3},
        {"TEXTURE_FORMAT_R_BC4", tnGraphics::TEXTURE_FORMAT_R_BC4},
        {"TEXTURE_FORMAT_RG_BC5", tnGraphics::TEXTURE_FORMAT_RG_BC5},
        {"TEXTURE_FORMAT_RGBA_BC7", tnGraphics::TEXTURE_FORMAT_RGBA_BC7},
        {"LIVEUPDATE_OK", tnLiveUpdate::RESULT_OK},
        {"LIVEUPDATE_INVALID_RESOURCE", tnLiveUpdate::RESULT_INVALID_RESOURCE},
        {"LIVEUPDATE_VERSION_MISMATCH", tnLiveUpdate::RESULT_VERSION_MISMATCH},
        {"LIVEUPDATE_ENGINE_VERSION_MISMATCH", tnLiveUpdate::RESULT_ENGINE_VERSION_MISMATCH},
        {"LIVEUPDATE_SIGNATURE_MISMATCH", tnLiveUpdate::RESULT_SIGNATURE_MISMATCH},
        {"LIVEUPDATE_SCHEME_MISMATCH", tnLiveUpdate::RESULT_SCHEME_MISMATCH},
        {"LIVEUPDATE_BUNDLED_RESOURCE_MISMATCH", tnLiveUpdate::RESULT_BUNDLED_RESOURCE_MISMATCH},
        {"LIVEUPDATE_FORMAT_ERROR", tnLiveUpdate::RESULT_FORMAT_ERROR},
    };

    void ScriptResourceRegister(const ScriptLibContext& context)
    {
        lua_State* L = context.m_LuaState;
        TN_LUA_STACK_CHECK(L, 0);
        // Set before the functions become reachable from Lua, as they use it without a null check.
        g_Factory = context.m_Factory;
        luaL_register(L, "resource", RESOURCE_FUNCTIONS);
        // With a null name luaL_register adds to the table on top of the stack, so the live-update
        // functions join the same module. The table from the call above has to be there still.
        luaL_register(L, 0, RESOURCE_LIVEUPDATE_FUNCTIONS);
        for (const Constant& constant : RESOURCE_CONSTANTS)
        {
            lua_pushnumber(L, constant.m_Value);
            lua_setfield(L, -2, constant.m_Name);
        }
        lua_pop(L, 1);
    }

    // Only the store requests of this Lua state are wound up here.
    void ScriptResourceFinalize(const ScriptLibContext& context)
    {
        FinalizeStoreRequests(context.m_LuaState);
    }
}
