// Pie node state and dynamic textures: images scripts make at run time,
// kept until the next render pass turns them into GPU textures.
#include "gui/gui.h"

#include <inttypes.h>
#include <algorithm>
#include <string.h>

#include "gui/gui_private.h"
#include "tlib/codec/image.h"
#include "tlib/diag/log.h"

namespace tnGui
{
    // ---- Pie nodes ----

    void SetNodeInnerRadius(Scene* scene, HNode node, float radius)
    {
        // The pie setters leave the node's dirty flag alone: the cached local transform is built
        // from position, rotation and scale, so nothing there goes stale. Inner radius is the x
        // component of the pie property and fill angle is y.
        GetNode(scene, node)->m_Properties[PROPERTY_PIE_PARAMS].setX(radius);
    }

    float GetNodeInnerRadius(Scene* scene, HNode node)
    {
        return GetNode(scene, node)->m_Properties[PROPERTY_PIE_PARAMS].getX();
    }

    void SetNodePieFillAngle(Scene* scene, HNode node, float angle)
    {
        GetNode(scene, node)->m_Properties[PROPERTY_PIE_PARAMS].setY(angle);
    }

    float GetNodePieFillAngle(Scene* scene, HNode node)
    {
        return GetNode(scene, node)->m_Properties[PROPERTY_PIE_PARAMS].getY();
    }

    void SetNodePerimeterVertices(Scene* scene, HNode node, uint32_t vertices)
    {
        GetNode(scene, node)->m_PerimeterVertices = vertices;
    }

    uint32_t GetNodePerimeterVertices(Scene* scene, HNode node)
    {
        return GetNode(scene, node)->m_PerimeterVertices;
    }

    void SetNodeOuterBounds(Scene* scene, HNode node, PieBounds bounds)
    {
        GetNode(scene, node)->m_OuterBounds = bounds;
    }

    PieBounds GetNodeOuterBounds(Scene* scene, HNode node)
    {
        return (PieBounds)GetNode(scene, node)->m_OuterBounds;
    }

    // ---- Dynamic textures ----

    enum { MAX_DYNAMIC_TEXTURE_SIZE = 0xffff };

    // The buffer must hold exactly width x height pixels; sizes are computed in 64 bits.
    static Result CheckImageSize(uint32_t width, uint32_t height, ImageType type, uint32_t buffer_size)
    {
        // This limit keeps the 64-bit product below from overflowing. A zero width or height
        // passes, provided that the buffer size is zero too.
        if (width > MAX_DYNAMIC_TEXTURE_SIZE || height > MAX_DYNAMIC_TEXTURE_SIZE)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Invalid image size %u x %u (at most %d x %d)", width, height,
                         (int)MAX_DYNAMIC_TEXTURE_SIZE, (int)MAX_DYNAMIC_TEXTURE_SIZE);
            return RESULT_INVAL_ERROR;
        }
        // Widening before the multiplication matters: 32768 x 32768 at 4 bytes per pixel is 2^32,
        // which would wrap to 0 in 32 bits and match an empty buffer.
        const uint64_t expected = (uint64_t)width * height * tnImage::BytesPerPixel((tnImage::Type)type);
        if (expected != buffer_size)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Invalid image buffer size. Expected %" PRIu64 ", got %u", expected, buffer_size);
            return RESULT_INVAL_ERROR;
        }
        return RESULT_OK;
    }

    // Reverses the order of the rows in place.
    static bool FlipImage(uint8_t* data, uint32_t data_size, uint32_t width, uint32_t height, ImageType type)
    {
        // Types other than RGB and RGBA count as one byte per pixel. A 2 x 3 RGB image has rows of
        // 6 bytes and must total 18.
        uint64_t row_size = width;
        if (type == TYPE_RGB)
            row_size *= 3;
        else if (type == TYPE_RGBA)
            row_size *= 4;
        // The swaps below trust the row size, so a mismatch has to stop here, before they could
        // run past the end of the buffer.
        if ((uint64_t)height * row_size != data_size)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Invalid data size when flipping image buffer.");
            return false;
        }
        // Rows are swapped from both ends inwards. With height 5 the pairs are 0-4 and 1-3, and
        // row 2 stays put. The test for height 0 keeps bottom from wrapping round to the largest
        // unsigned value.
        for (uint32_t top = 0, bottom = height ? height - 1 : 0; top < bottom; ++top, --bottom)
            std::swap_ranges(data + top * row_size, data + (top + 1) * row_size, data + bottom * row_size);
        return true;
    }

    // A copy of the image, flipped when asked; null (freed) when the flip fails.
    static uint8_t* CopyImage(const void* buffer, uint32_t buffer_size, uint32_t width, uint32_t height, ImageType type, bool flip)
    {
        // The caller owns the result. A zero-length array still gives a non-null pointer, so an
        // empty image is not mistaken for a failed flip, and its source pointer is never read.
        uint8_t* copy = new uint8_t[buffer_size];
        if (buffer_size)
            memcpy(copy, buffer, buffer_size);
        if (flip && !FlipImage(copy, buffer_size, width, height, type))
        {
            delete[] copy;
            return 0;
        }
        return copy;
    }

    // Takes ownership of the image and frees the pending one it replaces. Handle and flags stay as
    // they are, so the next render pass still knows whether to create a GPU texture or update the
    // existing one.
    static void SetImage(DynamicTexture* texture, uint8_t* image, uint32_t width, uint32_t height, ImageType type)
    {
        delete[] texture->m_Buffer;
        texture->m_Buffer = image;
        texture->m_Width = width;
        texture->m_Height = height;
        texture->m_Type = type;
    }

    Result NewDynamicTexture(Scene* scene, tnHash64 texture_name, uint32_t width, uint32_t height, ImageType type,
                             bool flip, const void* buffer, uint32_t buffer_size)
    {
        const Result size_result = CheckImageSize(width, height, type, buffer_size);
        if (size_result != RESULT_OK)
            return size_result;

        // A deleted texture keeps its table entry until the next render pass. Looking for it
        // before the check for a full table lets a script delete and recreate a name within one
        // frame, even when no slot is free.
        if (DynamicTexture* texture = scene->m_DynamicTextures.Get(texture_name))
        {
            if ((texture->m_Flags & DYNAMIC_TEXTURE_DELETED) == 0)
                return RESULT_TEXTURE_ALREADY_EXISTS;
            // An uploaded texture lives on with its image; one never uploaded takes the new one.
            if (!texture->m_Handle)
            {
                // The copy is made before the entry is touched, so a failure leaves the entry
                // deleted, just as it was.
                uint8_t* image = CopyImage(buffer, buffer_size, width, height, type, flip);
                if (!image)
                    return RESULT_DATA_ERROR;
                SetImage(texture, image, width, height, type);
            }
            // Clearing the flag cancels the pending deletion: the render pass then neither
            // releases the handle nor unbinds the nodes that use it.
            texture->m_Flags &= ~DYNAMIC_TEXTURE_DELETED;
            return RESULT_OK;
        }
        // Checked before the copy is allocated, so this exit has nothing to free.
        if (scene->m_DynamicTextures.Full())
            return RESULT_OUT_OF_RESOURCES;
        uint8_t* image = CopyImage(buffer, buffer_size, width, height, type, flip);
        if (!image)
            return RESULT_DATA_ERROR;
        DynamicTexture texture;
        // Zeroing gives a null handle, which marks the texture as not yet uploaded, clear flags,
        // and a null buffer that SetImage can pass to delete[] without effect.
        memset(&texture, 0, sizeof(texture));
        SetImage(&texture, image, width, height, type);
        scene->m_DynamicTextures.Put(texture_name, texture);
        return RESULT_OK;
    }

    // Replaces the pending image but uploads nothing itself. If called twice before a render pass,
    // the first image is freed unseen and only the second reaches the GPU. Nodes need no
    // rebinding, since an existing handle is kept.
    Result SetDynamicTextureData(Scene* scene, tnHash64 texture_name, uint32_t width, uint32_t height, ImageType type,
                                 bool flip, const void* buffer, uint32_t buffer_size)
    {
        const Result size_result = CheckImageSize(width, height, type, buffer_size);
        if (size_result != RESULT_OK)
            return size_result;
        DynamicTexture* texture = scene->m_DynamicTextures.Get(texture_name);
        if (!texture)
            return RESULT_RESOURCE_NOT_FOUND;
        if (texture->m_Flags & DYNAMIC_TEXTURE_DELETED)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Can't set texture data for deleted texture");
            return RESULT_INVAL_ERROR;
        }
        uint8_t* image = CopyImage(buffer, buffer_size, width, height, type, flip);
        SetImage(texture, image, width, height, type);
        return image ? RESULT_OK : RESULT_DATA_ERROR;
    }

    // Gives access to the pending image only. The returned pointer still belongs to the texture
    // and dies with the next set, delete or render pass. The outputs are written only on success.
    Result GetDynamicTextureData(Scene* scene, tnHash64 texture_name, uint32_t* out_width, uint32_t* out_height,
                                 ImageType* out_type, const void** out_buffer)
    {
        const DynamicTexture* texture = scene->m_DynamicTextures.Get(texture_name);
        if (!texture)
            return RESULT_RESOURCE_NOT_FOUND;
        if (texture->m_Flags & DYNAMIC_TEXTURE_DELETED)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Can't get texture data for deleted texture");
            return RESULT_INVAL_ERROR;
        }
        // The render pass frees the pixels once they are uploaded, so a texture that is alive and
        // drawable can still end up here until new data is set.
        if (!texture->m_Buffer)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "No texture data available for dynamic texture");
            return RESULT_DATA_ERROR;
        }
        *out_width = texture->m_Width;
        *out_height = texture->m_Height;
        *out_type = (ImageType)texture->m_Type;
        *out_buffer = texture->m_Buffer;
        return RESULT_OK;
    }

    // Its texture goes at the next render pass; its pending image now.
    static void MarkDeleted(void*, const tnHash64*, DynamicTexture* texture)
    {
        // The entry must stay in the table for now, because its handle can only be released
        // through the callbacks the render pass supplies. Clearing the buffer pointer makes a
        // second deletion harmless.
        texture->m_Flags |= DYNAMIC_TEXTURE_DELETED;
        delete[] texture->m_Buffer;
        texture->m_Buffer = 0;
    }

    Result DeleteDynamicTexture(Scene* scene, tnHash64 texture_name)
    {
        DynamicTexture* texture = scene->m_DynamicTextures.Get(texture_name);
        if (!texture)
            return RESULT_RESOURCE_NOT_FOUND;
        MarkDeleted(0, &texture_name, texture);
        return RESULT_OK;
    }

    namespace
    {
        // What the table iteration hands to each step. The step sets m_Created when it makes a new
        // GPU texture, which tells the caller that nodes have to be bound again.
        struct TextureStep
        {
            Scene*                   m_Scene;
            const RenderSceneParams* m_Params;
            void*                    m_Context;
            bool                     m_Created;
        };

        // Brings one entry up to date: releases it if deleted, uploads its pending image if there
        // is one, and otherwise leaves it alone.
        void StepDynamicTexture(TextureStep* step, const tnHash64* name, DynamicTexture* texture)
        {
            Scene* scene = step->m_Scene;
            const RenderSceneParams& params = *step->m_Params;
            if (texture->m_Flags & DYNAMIC_TEXTURE_DELETED)
            {
                if (texture->m_Handle)
                    params.m_DeleteTexture(scene, texture->m_Handle, step->m_Context);
                texture->m_Handle = 0;
                // Erasing here would change the table while it is being iterated, so the name is
                // queued and UpdateDynamicTextures erases it afterwards.
                scene->m_DeletedDynamicTextures.Push(*name);
                return;
            }
            if (!texture->m_Buffer)
                return;
            const ImageType type = (ImageType)texture->m_Type;
            // A texture that already has a handle is updated in place, which keeps the handles
            // stored in nodes valid. Without one it is created.
            if (texture->m_Handle)
            {
                params.m_SetTextureData(scene, texture->m_Handle, texture->m_Width, texture->m_Height, type, texture->m_Buffer, step->m_Context);
            }
            else
            {
                texture->m_Handle = params.m_NewTexture(scene, texture->m_Width, texture->m_Height, type, texture->m_Buffer, step->m_Context);
                step->m_Created = true;
            }
            // Dropping the pixels also marks the image as uploaded, so later passes skip this
            // texture until new data arrives.
            delete[] texture->m_Buffer;
            texture->m_Buffer = 0;
        }
    }

    void UpdateDynamicTextures(Scene* scene, const RenderSceneParams& params, void* context)
    {
        TextureStep step = { scene, &params, context, false };
        scene->m_DeletedDynamicTextures.SetSize(0);
        scene->m_DynamicTextures.Iterate(StepDynamicTexture, &step);

        // Nodes can name a texture before it exists on the GPU, so a new handle has to be copied
        // to them by hash. Passes that only update data skip this walk over the nodes.
        if (step.m_Created)
        {
            for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
            {
                InternalNode* n = &scene->m_Nodes[i];
                if (!IsSlotInUse(n))
                    continue;
                if (const DynamicTexture* texture = scene->m_DynamicTextures.Get(n->m_TextureHash))
                {
                    n->m_Texture = texture->m_Handle;
                    n->m_TextureType = NODE_TEXTURE_TYPE_DYNAMIC;
                }
            }
        }

        // This runs after the binding loop on purpose: that loop can still find deleted entries,
        // with their null handle, and mark nodes as dynamic. Here those nodes are reset.
        for (uint32_t d = 0; d < scene->m_DeletedDynamicTextures.Size(); ++d)
        {
            const tnHash64 name = scene->m_DeletedDynamicTextures[d];
            scene->m_DynamicTextures.Erase(name);
            for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
            {
                InternalNode* n = &scene->m_Nodes[i];
                if (IsSlotInUse(n) && n->m_TextureHash == name)
                {
                    // The node keeps its texture hash, so if a texture of the same name is created
                    // later, the binding loop above picks the node up again.
                    n->m_Texture = 0;
                    n->m_TextureType = NODE_TEXTURE_TYPE_NONE;
                }
            }
        }
        scene->m_DeletedDynamicTextures.SetSize(0);
    }

    void DeleteDynamicTextures(Scene* scene, const RenderSceneParams& params, void* context)
    {
        // Marking every entry first makes the update that follows release all handles, empty the
        // table and unbind the nodes in one pass.
        scene->m_DynamicTextures.Iterate(MarkDeleted, (void*)0);
        UpdateDynamicTextures(scene, params, context);
    }
}
