// The texture resource type: picks the first alternative the device can use,
// transcodes Basis payloads, uploads every level through the graphics worker
// and falls back to a transparent 1 x 1 texture.
#include <stdlib.h>
#include <string.h>

#include "gamesys/gamesys_private.h"
#include "gamesys/resources/res_texture.h"
#include "graphics/transcoder/graphics_transcoder.h"
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"
#include "tlib/thread/time.h"

namespace tnGameSystem
{
    using namespace tnResource;

    // One texel per face: a cube map reads six.
    static const uint8_t BLANK_TEXELS[6][4] = {};

    // Image format numbers of texture_image, in order, and the graphics format each selects.
    static const tnGraphics::TextureFormat IMAGE_FORMATS[] = {
        tnGraphics::TEXTURE_FORMAT_LUMINANCE,
        tnGraphics::TEXTURE_FORMAT_RGB,
        tnGraphics::TEXTURE_FORMAT_RGBA,
        tnGraphics::TEXTURE_FORMAT_RGB_PVRTC_2BPPV1,
        tnGraphics::TEXTURE_FORMAT_RGB_PVRTC_4BPPV1,
        tnGraphics::TEXTURE_FORMAT_RGBA_PVRTC_2BPPV1,
        tnGraphics::TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1,
        tnGraphics::TEXTURE_FORMAT_RGB_ETC1,
        tnGraphics::TEXTURE_FORMAT_RGB_16BPP,
        tnGraphics::TEXTURE_FORMAT_RGBA_16BPP,
        tnGraphics::TEXTURE_FORMAT_LUMINANCE_ALPHA,
        tnGraphics::TEXTURE_FORMAT_RGBA_ETC2,
        tnGraphics::TEXTURE_FORMAT_RGBA_ASTC_4x4,
        tnGraphics::TEXTURE_FORMAT_RGB_BC1,
        tnGraphics::TEXTURE_FORMAT_RGBA_BC3,
        tnGraphics::TEXTURE_FORMAT_R_BC4,
        tnGraphics::TEXTURE_FORMAT_RG_BC5,
        tnGraphics::TEXTURE_FORMAT_RGBA_BC7,
    };
    // Taken from the table itself, so a format added there is accepted by IsImageUsable at once.
    // With the 18 entries above, the valid numbers are 0 to 17.
    static const uint32_t IMAGE_FORMAT_COUNT = sizeof(IMAGE_FORMATS) / sizeof(IMAGE_FORMATS[0]);

    // Goes through all slots and not just a level count, because a failed transcoding may leave
    // some filled. Clearing the pointers matters as much as freeing them: UploadTextureImage takes
    // a non-null slot as a transcoded level and would prefer it to the file's bytes.
    static void FreeLevels(TexturePreloadData* data)
    {
        for (uint32_t i = 0; i < s_MaxMipCount; ++i)
        {
            free(data->m_TextureImageData[i]);
            data->m_TextureImageData[i] = 0;
            data->m_TextureImageDataSize[i] = 0;
        }
    }

    static TexturePreloadData* NewPreloadData(tnGraphicsTDF::TextureImage* message)
    {
        // The zeroed record means that no level is transcoded yet, which both FreeLevels and the
        // upload loop rely on.
        TexturePreloadData* data = (TexturePreloadData*)calloc(1, sizeof(TexturePreloadData));
        data->m_TextureImage = message;
        return data;
    }

    // Frees the levels and the record, and the message when owned.
    static void DeletePreloadData(TexturePreloadData* data, bool free_message)
    {
        FreeLevels(data);
        // False is passed when the message was lent to ResTextureRecreate by its caller, who keeps
        // it.
        if (free_message)
            FreeMessage(data->m_TextureImage);
        free(data);
    }

    // Whether the file's own description of the image can be trusted: its
    // format is known, and, unless the levels come from the transcoder, every
    // level lies inside the data and holds at least the bytes an uncompressed
    // format reads.
    static bool IsImageUsable(const tnGraphicsTDF::Image& image, uint32_t texture_type, bool transcoded)
    {
        // The cast turns a negative number into a huge one, so one comparison covers both ends of
        // the format table. The level limit matches the slots in TexturePreloadData.
        if ((uint32_t)image.m_Format >= IMAGE_FORMAT_COUNT || image.m_MipMapOffset.m_ArrayCount > s_MaxMipCount)
            return false;
        if (texture_type != tnGraphicsTDF::TYPE_2D && texture_type != tnGraphicsTDF::TYPE_CUBEMAP)
            return false;
        // Transcoded levels get their own buffers and sizes from the transcoder, so the offsets
        // and sizes in the file are not what the upload reads.
        if (transcoded)
            return true;
        uint32_t levels = image.m_MipMapOffset.m_ArrayCount;
        // Offsets and sizes are parallel arrays; a shorter size array would be read past its end
        // in the loop below.
        if (image.m_MipMapSize.m_ArrayCount < levels)
            return false;
        tnGraphics::TextureFormat format = IMAGE_FORMATS[image.m_Format];
        uint64_t faces = texture_type == tnGraphicsTDF::TYPE_CUBEMAP ? 6 : 1;
        uint64_t bits = tnGraphics::GetTextureFormatBitsPerPixel(format);
        // Formats between these two enumerators count as compressed and skip the minimum size
        // check. A new format placed inside that range of the enum is treated the same way.
        bool compressed = format >= tnGraphics::TEXTURE_FORMAT_RGB_PVRTC_2BPPV1 && format <= tnGraphics::TEXTURE_FORMAT_RGBA_BC7;
        // Cut to 16 bits just as the upload does, so the check works with the dimensions that are
        // really passed on.
        uint64_t width = (uint16_t)image.m_Width, height = (uint16_t)image.m_Height;
        for (uint32_t j = 0; j < levels; ++j)
        {
            uint64_t size = image.m_MipMapSize[j];
            // A level's size is that of one face, and the faces follow each other from the offset.
            // A cube map level of 16 bytes at offset 32 needs 32 + 16 * 6 = 128 bytes of data. The
            // sum is done in 64 bits so that it can not wrap.
            if ((uint64_t)image.m_MipMapOffset[j] + size * faces > image.m_Data.m_ArrayCount)
                return false;
            // Rounds up to whole bytes: 5 x 3 texels at 16 bits are 240 bits, and (240 + 7) / 8
            // gives 30 bytes.
            if (!compressed && size < (width * height * bits + 7) / 8)
                return false;
            // Halves as the upload loop does and stops at 1, so 5 x 3 is followed by 2 x 1 and
            // then 1 x 1. Both places must keep the same rule.
            width = width / 2 ? width / 2 : 1;
            height = height / 2 ? height / 2 : 1;
        }
        return true;
    }

    // Describes the 1 x 1 replacement picture at level 0. The texels are static, so an upload that
    // is still pending can read them after the caller has returned.
    static tnGraphics::TextureParams BlankParams(tnGraphics::TextureFilter min_filter, tnGraphics::TextureFilter mag_filter)
    {
        tnGraphics::TextureParams params;
        params.m_Format = tnGraphics::TEXTURE_FORMAT_RGBA;
        params.m_Data = BLANK_TEXELS;
        // The size of one face, 4 bytes, although the array holds six: sizes are given per face
        // here as they are for image levels.
        params.m_DataSize = sizeof(BLANK_TEXELS[0]);
        params.m_MipMap = 0;
        params.m_Width = 1;
        params.m_Height = 1;
        params.m_MinFilter = min_filter;
        params.m_MagFilter = mag_filter;
        params.m_UWrap = tnGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
        params.m_VWrap = tnGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
        return params;
    }

    void SetBlankTexture(tnGraphics::HTexture texture)
    {
        // There is no graphics context here to ask for the default filters, so they come from a
        // freshly constructed parameter set.
        tnGraphics::TextureParams defaults;
        tnGraphics::SetTextureAsync(texture, BlankParams(defaults.m_MinFilter, defaults.m_MagFilter));
    }

    bool WaitForTextureUpload(tnGraphics::HTexture texture, bool wait)
    {
        // The flag is read before the first sleep, so a texture with nothing pending answers
        // without delay, whatever wait is.
        while (tnGraphics::GetTextureStatusFlags(texture) & tnGraphics::TEXTURE_STATUS_UPLOAD_PENDING)
        {
            if (!wait)
                return false;
            // Gives up the processor between polls; the loop has no time limit and lasts as long
            // as the flag stays set.
            tnTime::Sleep(250);
        }
        return true;
    }

    static const char* TextureTypeName(tnGraphics::TextureType type)
    {
        return type == tnGraphics::TEXTURE_TYPE_CUBE_MAP ? "cube map" : "2D";
    }

    // An existing texture keeps its handle, and with it the type it was made
    // with: the faces the device reads per level follow that type, not the
    // image's.
    static bool TextureTypeFits(const char* path, tnGraphics::HTexture texture, uint32_t texture_type)
    {
        if (texture_type != tnGraphicsTDF::TYPE_2D && texture_type != tnGraphicsTDF::TYPE_CUBEMAP)
            return true; // no alternative is usable: the blank texel fits either type
        // Only the two types that pass the test above get here, so whatever is not a cube map is
        // 2D.
        const tnGraphics::TextureType wanted =
            texture_type == tnGraphicsTDF::TYPE_CUBEMAP ? tnGraphics::TEXTURE_TYPE_CUBE_MAP : tnGraphics::TEXTURE_TYPE_2D;
        const tnGraphics::TextureType existing = tnGraphics::GetTextureType(texture);
        if (existing == wanted)
            return true;
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "The %s texture %s can not be replaced by a %s image.", TextureTypeName(existing),
                     path, TextureTypeName(wanted));
        return false;
    }

    // Chooses an image, makes a texture if none was passed in, and queues its levels. An image
    // that can not be used still gives RESULT_OK with a blank texture; the failures left are a
    // type that does not fit and a texture that can not be made. Both come before the first upload
    // is queued, so a caller may free the data at once on failure.
    Result UploadTextureImage(const char* path, tnGraphics::HContext context, TexturePreloadData* data,
                              tnGraphics::HTexture texture, tnGraphics::HTexture* out_texture)
    {
        const tnGraphicsTDF::TextureImage* message = data->m_TextureImage;
        const uint32_t texture_type = (uint32_t)message->m_Type;
        // On creation there is no texture yet and nothing to compare; the new one is made with the
        // image's type further down.
        if (texture && !TextureTypeFits(path, texture, texture_type))
            return RESULT_NOT_SUPPORTED;
        const tnGraphicsTDF::Image* image = 0;
        tnGraphics::TextureFormat format = tnGraphics::TEXTURE_FORMAT_RGBA;
        uint32_t level_count = 0;
        const uint32_t max_size = tnGraphics::GetMaxTextureSize(context);

        // The order in the file is the order of preference: the loop ends at the first alternative
        // that sets image, and later ones are not looked at.
        for (uint32_t i = 0; i < message->m_Alternatives.m_ArrayCount && !image; ++i)
        {
            const tnGraphicsTDF::Image& alternative = message->m_Alternatives[i];
            bool transcoded = tnGraphics::IsFormatTranscoded((uint32_t)alternative.m_CompressionType);
            // Must come before the format table is indexed below, since the format number is read
            // straight from the file.
            if (!IsImageUsable(alternative, texture_type, transcoded))
            {
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Skipping invalid texture alternative %u of %s", i, path);
                continue;
            }
            tnGraphics::TextureFormat mapped = IMAGE_FORMATS[alternative.m_Format];
            if (transcoded)
            {
                // Goes in as the number of slots available and comes back as the number of levels
                // the transcoder wrote.
                uint32_t count = s_MaxMipCount;
                tnGraphics::TextureFormat target = tnGraphics::GetSupportedCompressionFormat(context, mapped, alternative.m_Width, alternative.m_Height);
                if (alternative.m_Width > max_size || alternative.m_Height > max_size)
                {
                    // Nothing is transcoded for a picture the device cannot take: it becomes the blank texture below.
                    image = &alternative;
                    format = target;
                    level_count = 0;
                }
                else if (tnGraphics::TranscodeBasis(path, &alternative, target, data->m_TextureImageData, data->m_TextureImageDataSize, &count,
                                                    texture_type == tnGraphicsTDF::TYPE_CUBEMAP ? 6 : 1))
                {
                    // The image still supplies the dimensions and the type of upload, while the
                    // bytes come from the level buffers in data.
                    image = &alternative;
                    format = target;
                    level_count = count;
                }
                else
                {
                    tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Failed to transcode %s", path);
                    // Levels of a failed transcoding must not stand in for the next image's.
                    FreeLevels(data);
                }
            }
            else if (tnGraphics::IsTextureFormatSupported(context, mapped))
            {
                image = &alternative;
                format = mapped;
                level_count = alternative.m_MipMapOffset.m_ArrayCount;
            }
        }

        tnGraphics::TextureFilter min_filter, mag_filter;
        tnGraphics::GetDefaultTextureFilters(context, min_filter, mag_filter);

        // Loading goes on with a visible gap instead of failing, so whatever depends on this
        // texture can still be created.
        if (!image)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "No matching texture format found for %s. Using blank texture.", path);
            // An existing texture is kept and overwritten, since others may hold its handle. A new
            // one is 2D, whatever type the message states.
            if (!texture)
            {
                tnGraphics::TextureCreationParams creation;
                creation.m_Type = tnGraphics::TEXTURE_TYPE_2D;
                creation.m_Width = 1;
                creation.m_Height = 1;
                creation.m_OriginalWidth = 1;
                creation.m_OriginalHeight = 1;
                creation.m_MipMapCount = 1;
                texture = tnGraphics::NewTexture(context, creation);
                if (!texture)
                    return RESULT_FORMAT_ERROR;
            }
            tnGraphics::SetTextureAsync(texture, BlankParams(min_filter, mag_filter));
            *out_texture = texture;
            return RESULT_OK;
        }

        tnGraphics::TextureParams params;
        params.m_Format = format;
        params.m_MinFilter = min_filter;
        params.m_MagFilter = mag_filter;
        params.m_UWrap = tnGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
        params.m_VWrap = tnGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
        params.m_Width = (uint16_t)image->m_Width;
        params.m_Height = (uint16_t)image->m_Height;

        // Made only when the caller passed none. From here on, new and existing textures take the
        // same path.
        if (!texture)
        {
            tnGraphics::TextureCreationParams creation;
            creation.m_Type = texture_type == tnGraphicsTDF::TYPE_CUBEMAP ? tnGraphics::TEXTURE_TYPE_CUBE_MAP : tnGraphics::TEXTURE_TYPE_2D;
            creation.m_Width = (uint16_t)image->m_Width;
            creation.m_Height = (uint16_t)image->m_Height;
            creation.m_OriginalWidth = (uint16_t)image->m_OriginalWidth;
            creation.m_OriginalHeight = (uint16_t)image->m_OriginalHeight;
            creation.m_MipMapCount = (uint8_t)image->m_MipMapOffset.m_ArrayCount;
            texture = tnGraphics::NewTexture(context, creation);
            if (!texture)
                return RESULT_FORMAT_ERROR;
        }

        // A single level has no mip maps to sample.
        if (image->m_MipMapOffset.m_ArrayCount <= 1)
        {
            // A filter that samples between mip levels would ask for levels that do not exist, so
            // it is exchanged for its counterpart without them.
            if (params.m_MinFilter == tnGraphics::TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST)
                params.m_MinFilter = tnGraphics::TEXTURE_FILTER_LINEAR;
            else if (params.m_MinFilter == tnGraphics::TEXTURE_FILTER_NEAREST_MIPMAP_NEAREST)
                params.m_MinFilter = tnGraphics::TEXTURE_FILTER_NEAREST;
        }

        // Also catches the untranscoded images, whose size was not compared in the loop above. For
        // a transcoded one this is where the skipped transcoding ends, with level_count still 0.
        if (image->m_Width > max_size || image->m_Height > max_size)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                         "Texture size %ux%u exceeds maximum supported texture size (%ux%u). Using blank texture.",
                         image->m_Width, image->m_Height, max_size, max_size);
            tnGraphics::TextureParams blank = BlankParams(params.m_MinFilter, params.m_MagFilter);
            tnGraphics::SetTextureAsync(texture, blank);
            *out_texture = texture;
            return RESULT_OK;
        }

        // Queues one upload per level, from the largest down. The parameters carry pointers into
        // data or into the message, which is why both have to stay alive until the pending flag
        // clears.
        for (uint32_t j = 0; j < level_count; ++j)
        {
            // A filled slot means the level was transcoded; otherwise the bytes lie in the message
            // at the offset that IsImageUsable has checked.
            if (data->m_TextureImageData[j])
            {
                params.m_Data = data->m_TextureImageData[j];
                params.m_DataSize = data->m_TextureImageDataSize[j];
            }
            else
            {
                params.m_Data = image->m_Data.m_Data + image->m_MipMapOffset[j];
                params.m_DataSize = image->m_MipMapSize[j];
            }
            params.m_MipMap = (uint16_t)j;
            tnGraphics::SetTextureAsync(texture, params);
            // The next level has half the size but at least one texel: a 256 x 2 picture goes on
            // with 128 x 1 and 64 x 1.
            params.m_Width = params.m_Width / 2 ? params.m_Width / 2 : 1;
            params.m_Height = params.m_Height / 2 ? params.m_Height / 2 : 1;
        }
        *out_texture = texture;
        return RESULT_OK;
    }

    // Only decodes the file. The graphics context is first used in ResTextureCreate, which takes
    // over the record made here.
    Result ResTexturePreload(const PreloadCallbackParams* params)
    {
        tnGraphicsTDF::TextureImage* message = 0;
        Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &message, RESULT_FORMAT_ERROR);
        if (r != RESULT_OK)
            return r;
        *params->m_PreloadData = NewPreloadData(message);
        return RESULT_OK;
    }

    Result ResTextureCreate(const CreateCallbackParams* params)
    {
        TexturePreloadData* data = (TexturePreloadData*)params->m_PreloadData;
        tnGraphics::HTexture texture = 0;
        // Passing no texture makes the upload create one. The uploads may still be running when
        // this returns, so on success the preload data is left for ResTexturePostCreate to free.
        Result r = UploadTextureImage(params->m_Filename, (tnGraphics::HContext)params->m_Context, data, 0, &texture);
        if (r != RESULT_OK)
        {
            // Nothing has been queued when the upload function fails, so no worker can be reading
            // these buffers.
            DeletePreloadData(data, true);
            return r;
        }
        params->m_Resource->m_Resource = texture;
        return RESULT_OK;
    }

    Result ResTexturePostCreate(const PostCreateCallbackParams* params)
    {
        tnGraphics::HTexture texture = (tnGraphics::HTexture)params->m_Resource->m_Resource;
        // Answers at once instead of blocking. While the upload is pending the preload data must
        // stay untouched, because the levels are being read from it.
        if (!WaitForTextureUpload(texture, false))
            return RESULT_PENDING;
        // The message goes too: levels that were not transcoded were read directly from it, and
        // now no upload needs it.
        DeletePreloadData((TexturePreloadData*)params->m_PreloadData, true);
        params->m_Resource->m_ResourceSize = tnGraphics::GetTextureResourceSize(texture);
        return RESULT_OK;
    }

    Result ResTextureDestroy(const DestroyCallbackParams* params)
    {
        // Only the texture is left to delete, since the post-create step has already freed the
        // preload data.
        tnGraphics::DeleteTexture((tnGraphics::HTexture)params->m_Resource->m_Resource);
        return RESULT_OK;
    }

    Result ResTextureRecreate(const RecreateCallbackParams* params)
    {
        tnGraphicsTDF::TextureImage* message = (tnGraphicsTDF::TextureImage*)params->m_Message;
        // A message handed in by the caller is only borrowed; one decoded here from the buffer has
        // to be freed here.
        bool own_message = !message;
        if (own_message)
        {
            Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &message, RESULT_FORMAT_ERROR);
            if (r != RESULT_OK)
                return r;
        }
        tnGraphics::HTexture texture = (tnGraphics::HTexture)params->m_Resource->m_Resource;
        TexturePreloadData* data = NewPreloadData(message);
        // Lets earlier uploads to this texture finish first, so that the wait after the new upload
        // speaks for the new levels.
        WaitForTextureUpload(texture, true);
        // Content handed in by Set has no file name.
        const char* path = params->m_Filename ? params->m_Filename : tnHashReverseSafe64(params->m_NameHash);
        // The existing texture is passed in and comes back as the same handle, so holders of the
        // resource see the new picture without being told.
        Result r = UploadTextureImage(path, (tnGraphics::HContext)params->m_Context, data, texture, &texture);
        // The level buffers must outlive the uploads that read them.
        WaitForTextureUpload(texture, true);
        DeletePreloadData(data, own_message);
        // On failure nothing was uploaded and the old picture remains, so its recorded size stays
        // right.
        if (r == RESULT_OK)
            params->m_Resource->m_ResourceSize = tnGraphics::GetTextureResourceSize(texture);
        return r;
    }
}
