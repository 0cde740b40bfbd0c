// Textures of the OpenGL adapter: the OpenGL form of every texture format,
// creation, synchronous upload of one level, sampling parameters, binding and
// the size and status queries.
#include "graphics/opengl/graphics_opengl_private.h"

#include <stdlib.h>

#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"

namespace tnGraphics
{
    // Keeps the GL side of a texture: creation reserves the GL name, OpenGLSetTexture fills one
    // level at a time, and the enable and disable calls bind it to a unit. An upload chooses its
    // GL formats from a table indexed by texture format, then goes through the compressed or the
    // plain GL call. The parameters of the last upload stay in the texture, and binding applies
    // their filters and wraps again. Width, height and data size come from level 0 and feed the
    // size queries. The GL calls act on the current binding or the active unit, so a bind has to
    // come before them.
    struct FormatInfo
    {
        GLenum m_InternalFormat; // the compressed format for the compressed ones
        GLenum m_Format;
        GLenum m_Type;
    };

    // Indexed directly by TextureFormat, so the rows must stay in the order of that enum.
    // Compressed rows leave the last two fields 0 because the glCompressedTex calls take the first
    // one alone.
    static const FormatInfo g_Formats[TEXTURE_FORMAT_COUNT] = {
        { GL_RED, GL_RED, GL_UNSIGNED_BYTE },                    // LUMINANCE
        { GL_RG, GL_RG, GL_UNSIGNED_BYTE },                      // LUMINANCE_ALPHA
        { GL_RGB, GL_RGB, GL_UNSIGNED_BYTE },                    // RGB
        { GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE },                  // RGBA
        { GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5 },             // RGB_16BPP
        { GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4 },         // RGBA_16BPP
        { 0, 0, 0 },                                             // DEPTH: render targets only
        { 0, 0, 0 },                                             // STENCIL: render targets only
        { 0x8C01, 0, 0 },                                        // RGB_PVRTC_2BPPV1
        { 0x8C00, 0, 0 },                                        // RGB_PVRTC_4BPPV1
        { 0x8C03, 0, 0 },                                        // RGBA_PVRTC_2BPPV1
        { 0x8C02, 0, 0 },                                        // RGBA_PVRTC_4BPPV1
        { 0x8D64, 0, 0 },                                        // RGB_ETC1
        { 0x9270, 0, 0 },                                        // R_ETC2
        { 0x9272, 0, 0 },                                        // RG_ETC2
        { 0x9278, 0, 0 },                                        // RGBA_ETC2
        { 0x93B0, 0, 0 },                                        // RGBA_ASTC_4x4
        { 0x83F0, 0, 0 },                                        // RGB_BC1
        { 0x83F3, 0, 0 },                                        // RGBA_BC3
        { 0x8DBB, 0, 0 },                                        // R_BC4
        { 0x8DBD, 0, 0 },                                        // RG_BC5
        { 0x8E8C, 0, 0 },                                        // RGBA_BC7
        { GL_RGB16F, GL_RGB, GL_HALF_FLOAT },                    // RGB16F
        { GL_RGB32F, GL_RGB, GL_FLOAT },                         // RGB32F
        { GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT },                  // RGBA16F
        { GL_RGBA32F, GL_RGBA, GL_FLOAT },                       // RGBA32F
        { GL_R16F, GL_RED, GL_HALF_FLOAT },                      // R16F
        { GL_RG16F, GL_RG, GL_HALF_FLOAT },                      // RG16F
        { GL_R32F, GL_RED, GL_FLOAT },                           // R32F
        { GL_RG32F, GL_RG, GL_FLOAT },                           // RG32F
    };

    // Indexed by TextureFilter, so the order must follow the enum. GL accepts just GL_NEAREST and
    // GL_LINEAR for magnification; the mipmap entries are for minification.
    static const GLenum g_TextureFilters[] = {
        0, GL_NEAREST, GL_LINEAR, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST_MIPMAP_LINEAR, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_LINEAR,
    };
    // Indexed by TextureWrap, in the order of that enum.
    static const GLenum g_TextureWraps[] = { GL_CLAMP_TO_BORDER, GL_CLAMP_TO_EDGE, GL_MIRRORED_REPEAT, GL_REPEAT };

    // Cube-map faces in the order their data follows one another.
    static const GLenum g_CubeMapFaces[6] = {
        GL_TEXTURE_CUBE_MAP_POSITIVE_X, GL_TEXTURE_CUBE_MAP_NEGATIVE_X,
        GL_TEXTURE_CUBE_MAP_POSITIVE_Y, GL_TEXTURE_CUBE_MAP_NEGATIVE_Y,
        GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, GL_TEXTURE_CUBE_MAP_POSITIVE_Z,
    };

    GLenum GetOpenGLTextureTarget(TextureType type)
    {
        // Any type other than a cube map is bound as a plain 2D texture.
        return type == TEXTURE_TYPE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
    }

    // A range test on enum values: a format placed between these two is sent through the
    // compressed GL calls, so uncompressed ones have to stay outside.
    static bool IsUploadedCompressed(TextureFormat format)
    {
        return format >= TEXTURE_FORMAT_RGB_PVRTC_2BPPV1 && format <= TEXTURE_FORMAT_RGBA_BC7;
    }

    // Rows of an uncompressed level that are not a multiple of 4 bytes need a smaller alignment.
    GLint GetUnpackAlignment(TextureFormat format, uint32_t width)
    {
        // RGBA rows are a multiple of 4 bytes at any width, and compressed data has no pixel rows
        // to align.
        if (format == TEXTURE_FORMAT_RGBA || IsTextureFormatCompressed(format))
            return 4;
        uint32_t bytes_per_pixel = GetTextureFormatBitsPerPixel(format) / 8;
        // Keeps row_bytes from becoming 0 for a format reported as less than 8 bits per pixel.
        if (bytes_per_pixel == 0)
            bytes_per_pixel = 1;
        const uint32_t row_bytes = bytes_per_pixel * width;
        if (row_bytes % 4 == 0)
            return 4;
        // At 3 bytes per pixel, width 5 gives 15 bytes and alignment 1, width 2 gives 6 bytes and
        // alignment 2, and width 4 gives 12 bytes, which returned 4 above.
        return (row_bytes % 2 != 0) ? 1 : 2;
    }

    bool OpenGLIsTextureFormatSupported(HContext context, TextureFormat format)
    {
        // The mask holds one bit per format, at the position of its enum value; the 64-bit
        // constant leaves room for values up to 63.
        return (context->m_TextureFormatSupport & (1ull << format)) != 0;
    }

    HTexture OpenGLNewTexture(HContext, const TextureCreationParams& params)
    {
        Texture* texture = (Texture*)calloc(1, sizeof(Texture));
        // calloc runs no constructor, so the defaults are assigned here. OpenGLEnableTexture reads
        // them if the texture is bound before its first upload.
        texture->m_Params = TextureParams();
        // This reserves a name without any storage; the levels get theirs in OpenGLSetTexture.
        glGenTextures(1, &texture->m_Texture);
        TN_CHECK_GL_ERROR();
        texture->m_Type = params.m_Type;
        texture->m_Width = params.m_Width;
        texture->m_Height = params.m_Height;
        // The width alone decides: a nonzero original width brings the original height with it,
        // otherwise both fall back to the actual size.
        if (params.m_OriginalWidth != 0)
        {
            texture->m_OriginalWidth = params.m_OriginalWidth;
            texture->m_OriginalHeight = params.m_OriginalHeight;
        }
        else
        {
            texture->m_OriginalWidth = params.m_Width;
            texture->m_OriginalHeight = params.m_Height;
        }
        return texture;
    }

    // On the texture bound to its target now.
    void OpenGLSetTextureParams(HTexture texture, TextureFilter min_filter, TextureFilter mag_filter, TextureWrap uwrap, TextureWrap vwrap)
    {
        // glTexParameteri addresses a target rather than a texture, so the caller must have bound
        // this texture on the active unit first.
        const GLenum target = GetOpenGLTextureTarget(texture->m_Type);
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, (GLint)g_TextureFilters[min_filter]);
        TN_CHECK_GL_ERROR();
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, (GLint)g_TextureFilters[mag_filter]);
        TN_CHECK_GL_ERROR();
        glTexParameteri(target, GL_TEXTURE_WRAP_S, (GLint)g_TextureWraps[uwrap]);
        TN_CHECK_GL_ERROR();
        glTexParameteri(target, GL_TEXTURE_WRAP_T, (GLint)g_TextureWraps[vwrap]);
        TN_CHECK_GL_ERROR();
    }

    // Uploads one 2D image, or one cube face when target names a face. The texture must be bound
    // and the unpack alignment set by the caller. Null data on the plain full upload allocates the
    // level without filling it.
    static void UploadLevel(GLenum target, const TextureParams& params, const void* data)
    {
        const FormatInfo& info = g_Formats[params.m_Format];
        if (IsUploadedCompressed(params.m_Format))
        {
            // The compressed calls need the byte count from m_DataSize, while the plain ones work
            // out the size from dimensions, format and type.
            if (params.m_SubUpdate)
                g_GL.glCompressedTexSubImage2D(target, params.m_MipMap, (GLint)params.m_X, (GLint)params.m_Y, params.m_Width,
                                               params.m_Height, info.m_InternalFormat, (GLsizei)params.m_DataSize, data);
            else
                g_GL.glCompressedTexImage2D(target, params.m_MipMap, info.m_InternalFormat, params.m_Width, params.m_Height, 0,
                                            (GLsizei)params.m_DataSize, data);
        }
        else if (params.m_SubUpdate)
        {
            glTexSubImage2D(target, params.m_MipMap, (GLint)params.m_X, (GLint)params.m_Y, params.m_Width, params.m_Height,
                            info.m_Format, info.m_Type, data);
        }
        else
        {
            glTexImage2D(target, params.m_MipMap, (GLint)info.m_InternalFormat, params.m_Width, params.m_Height, 0,
                         info.m_Format, info.m_Type, data);
        }
        TN_CHECK_GL_ERROR();
    }

    void OpenGLSetTexture(HTexture texture, const TextureParams& params)
    {
        TN_PROFILE("Graphics", "SetTexture");
        // Depth and stencil have empty rows in g_Formats. Both are turned away before any GL state
        // or texture field changes.
        if (params.m_Format == TEXTURE_FORMAT_DEPTH)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "TEXTURE_FORMAT_DEPTH is not a valid argument for SetTexture");
            return;
        }
        if (params.m_Format == TEXTURE_FORMAT_STENCIL)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "TEXTURE_FORMAT_STENCIL is not a valid argument for SetTexture");
            return;
        }
        TN_ASSERT_MSG(params.m_Width <= g_Context->m_MaxTextureSize, "params.m_Width <= g_Context->m_MaxTextureSize");
        TN_ASSERT_MSG(params.m_Height <= g_Context->m_MaxTextureSize, "params.m_Height <= g_Context->m_MaxTextureSize");

        const GLint unpack_alignment = GetUnpackAlignment(params.m_Format, params.m_Width);
        // The code relies on 4 being the alignment between uploads: it is changed just when needed
        // and put back at the end.
        if (unpack_alignment != 4)
        {
            glPixelStorei(GL_UNPACK_ALIGNMENT, unpack_alignment);
            TN_CHECK_GL_ERROR();
        }

        // The count grows to cover the highest level seen and does not shrink here: uploading
        // level 3 first gives 4, and level 0 afterwards leaves it at 4.
        if (params.m_MipMap + 1u > texture->m_MipMapCount)
            texture->m_MipMapCount = (uint16_t)(params.m_MipMap + 1);

        const GLenum target = GetOpenGLTextureTarget(texture->m_Type);
        glBindTexture(target, texture->m_Texture);
        TN_CHECK_GL_ERROR();
        // Stored for sub-updates too, so the filters and wraps of the latest call are the ones
        // OpenGLEnableTexture applies later.
        texture->m_Params = params;

        // A sub-update replaces a region of an existing level, so the sampling state and the
        // recorded size stay as they are.
        if (!params.m_SubUpdate)
        {
            OpenGLSetTextureParams(texture, params.m_MinFilter, params.m_MagFilter, params.m_UWrap, params.m_VWrap);
            if (params.m_MipMap == 0)
            {
                texture->m_Width = params.m_Width;
                texture->m_Height = params.m_Height;
                // For a cube map this is the size of one face, as the upload loop below steps by
                // it.
                texture->m_DataSize = params.m_DataSize;
            }
        }

        // A compressed level without data has nothing to send, yet its parameters and size have
        // been recorded above. An uncompressed level still goes through, since GL can allocate it
        // from the dimensions.
        const bool skip = IsUploadedCompressed(params.m_Format) && params.m_DataSize == 0;
        if (!skip)
        {
            if (texture->m_Type == TEXTURE_TYPE_2D)
            {
                UploadLevel(GL_TEXTURE_2D, params, params.m_Data);
            }
            else if (texture->m_Type == TEXTURE_TYPE_CUBE_MAP)
            {
                for (uint32_t face = 0; face < 6; ++face)
                {
                    // The faces lie back to back, so face 2 starts at 2 * m_DataSize. Null must
                    // stay null, because an offset added to it would look like real data to GL.
                    const void* data = params.m_Data ? (const uint8_t*)params.m_Data + face * params.m_DataSize : 0;
                    UploadLevel(g_CubeMapFaces[face], params, data);
                }
            }
        }

        // Clears this target on whichever unit is active, so a texture bound there earlier has to
        // be enabled again.
        glBindTexture(target, 0);
        TN_CHECK_GL_ERROR();
        if (unpack_alignment != 4)
        {
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            TN_CHECK_GL_ERROR();
        }
    }

    // An estimate from the level 0 size, in which each further level takes a quarter of the one
    // before. With 4096 bytes and 3 levels it is 4096 + 1024 + 256 = 5376, or 32256 for a cube
    // map, plus the Texture struct itself.
    uint32_t OpenGLGetTextureResourceSize(HTexture texture)
    {
        uint32_t size = 0;
        for (uint32_t i = 0; i < texture->m_MipMapCount; ++i)
            size += 2 * i < 32 ? texture->m_DataSize >> (2 * i) : 0;
        if (texture->m_Type == TEXTURE_TYPE_CUBE_MAP)
            size *= 6;
        return size + sizeof(Texture);
    }

    uint16_t OpenGLGetTextureWidth(HTexture texture)
    {
        return texture->m_Width;
    }

    uint16_t OpenGLGetTextureHeight(HTexture texture)
    {
        return texture->m_Height;
    }

    // Set at creation and left alone by OpenGLSetTexture, unlike m_Width, which follows the level
    // 0 upload.
    uint16_t OpenGLGetOriginalTextureWidth(HTexture texture)
    {
        return texture->m_OriginalWidth;
    }

    uint16_t OpenGLGetOriginalTextureHeight(HTexture texture)
    {
        return texture->m_OriginalHeight;
    }

    // Every binding restores the stored sampling parameters.
    void OpenGLEnableTexture(HContext, uint32_t unit, HTexture texture)
    {
        // The unit has to be selected before the bind, and it stays the active one after the call.
        g_GL.glActiveTexture(GL_TEXTURE0 + unit);
        TN_CHECK_GL_ERROR();
        glBindTexture(GetOpenGLTextureTarget(texture->m_Type), texture->m_Texture);
        TN_CHECK_GL_ERROR();
        const TextureParams& params = texture->m_Params;
        OpenGLSetTextureParams(texture, params.m_MinFilter, params.m_MagFilter, params.m_UWrap, params.m_VWrap);
    }

    // The texture supplies just the target to clear; whatever is bound to that target on the unit
    // is released, even if it is another texture.
    void OpenGLDisableTexture(HContext, uint32_t unit, HTexture texture)
    {
        g_GL.glActiveTexture(GL_TEXTURE0 + unit);
        TN_CHECK_GL_ERROR();
        glBindTexture(GetOpenGLTextureTarget(texture->m_Type), 0);
        TN_CHECK_GL_ERROR();
    }

    uint32_t OpenGLGetTextureStatusFlags(HTexture texture)
    {
        // The acquire load means a thread that sees the state cleared by a release store also sees
        // the writes made before that store.
        return __atomic_load_n(&texture->m_DataState, __ATOMIC_ACQUIRE) != 0 ? TEXTURE_STATUS_UPLOAD_PENDING : 0;
    }

    int32_t OpenGLGetTextureHandle(HTexture texture, void** out_handle)
    {
        *out_handle = 0;
        // The output is already 0 at this point, so a caller that ignores the -2 finds a null
        // pointer.
        if (!texture)
            return -2;
        *out_handle = &texture->m_Texture;
        return 0;
    }

    TextureType OpenGLGetTextureType(HTexture texture)
    {
        return texture->m_Type;
    }
}
