// The reading null adapter: records in place of device objects, and a read
// of exactly the bytes each OpenGL call would take from the caller.
#include "graphics/null_graphics.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

#include <tnsdk/tlib/assert.h>

#include "graphics/graphics_adapter.h"
#include "tlib/diag/log.h"

namespace tnNullGraphics
{
    using namespace tnGraphics;

    namespace
    {
        // Log domain under which NullSetTexture reports the depth and stencil formats it refuses.
        const char* const LOG_DOMAIN = "GRAPHICS";

        // The limit for contexts still to be created. NewContext copies it into the record, so a
        // later change reaches a live context only because SetMaxTextureSize writes to both
        // places.
        uint32_t g_MaxTextureSize = 2048;
        // Formats 0 to 5 and 8 to 21, as a device with every compression would report them.
        uint64_t g_FormatSupport = 0x3F | (((1ull << 14) - 1) << 8);
        // Grows in Read alone and is not set back to zero anywhere, so the cost of one operation
        // is the difference between two GetBytesRead results.
        uint64_t g_BytesRead = 0;
        // One counter names buffers, shaders, programs and textures alike. It starts at 1, so the
        // first handles given out differ from the 0 that stands for no object.
        uint32_t g_NextName = 1;

        // The record behind HContext. At most one exists at a time and g_Context points at it,
        // because texture uploads receive no context argument and still need the device limit.
        struct NullContext
        {
            ContextParams m_Params;
            uint32_t      m_Width;
            uint32_t      m_Height;
            uint32_t      m_MaxTextureSize;
            uint64_t      m_FormatSupport;
            bool          m_WindowOpen;
        };

        // The record behind HTexture. It holds sizes and counts but no pixels: upload data is read
        // once and then forgotten.
        struct NullTexture
        {
            TextureType   m_Type;
            // GetTextureHandle gives out the address of this field, so that pointer is valid only
            // as long as the texture record itself.
            uint32_t      m_Name; // what the native handle points at
            // Byte size of level 0 for one face, as the last full upload of that level stated it.
            // GetTextureResourceSize derives the smaller levels from it.
            uint32_t      m_DataSize;
            uint16_t      m_Width;
            uint16_t      m_Height;
            uint16_t      m_OriginalWidth;
            uint16_t      m_OriginalHeight;
            // Highest level uploaded so far plus one. It only grows, and stays 0 until the first
            // accepted upload.
            uint16_t      m_MipMapCount;
            // One bit for each level queued by SetTextureAsync. RunPending clears the whole field,
            // and GetTextureStatusFlags only asks whether it is zero.
            uint16_t      m_PendingLevels;
            TextureParams m_Params;
        };

        // The record behind HVertexDeclaration: a copy of the element array, so the caller's array
        // is not needed after creation, and the stride in bytes.
        struct NullDeclaration
        {
            std::vector<VertexElement> m_Elements;
            uint32_t                   m_Stride;
        };

        // The record behind HRenderTarget. It owns its colour texture, which is null when the
        // target was made without the colour bit; other buffer types leave no record of their own.
        struct NullRenderTarget
        {
            NullTexture* m_Color;
            uint32_t     m_Width;
            uint32_t     m_Height;
        };

        // An upload put off by SetTextureAsync. The params are a copy, but their data pointer
        // still refers to the caller's memory, which must stay readable until RunPending has
        // handled the entry.
        struct PendingUpload
        {
            NullTexture*  m_Texture;
            TextureParams m_Params;
        };

        // Set by NewContext and cleared by DeleteContext. NullSetTexture dereferences it without a
        // test, so each upload, queued or direct, needs a live context.
        NullContext*               g_Context = 0;
        // Uploads in the order they were asked for. Entries hold plain texture pointers, which is
        // why NullDeleteTexture empties the texture's share before it frees the record.
        std::vector<PendingUpload> g_Pending;

        uint8_t g_Scratch[65536];
        // Copies into a destination the compiler cannot see through, so that
        // no copy is dropped as unused.
        uint8_t* volatile g_ScratchTarget = g_Scratch;

        // Reads the bytes through memcpy, which AddressSanitizer checks as one range.
        void Read(const void* data, uint64_t size)
        {
            // Null data means storage without contents, as with a buffer created empty. Nothing is
            // read and nothing is counted.
            if (!data)
                return;
            const uint8_t* p = (const uint8_t*)data;
            for (uint64_t done = 0; done < size;)
            {
                // Takes the remainder or one scratch buffer, whichever is smaller. For 150000
                // bytes the pieces are 65536, 65536 and 18928, each written over the one before.
                const uint64_t n = size - done < sizeof(g_Scratch) ? size - done : sizeof(g_Scratch);
                memcpy(g_ScratchTarget, p + done, (size_t)n);
                done += n;
            }
            // Counted after the copying, once for the whole range rather than once a piece.
            g_BytesRead += size;
        }

        // Handles are the record pointers themselves, cast back and forth. Nothing checks them
        // here, so a stale or null handle must not be dereferenced through the result.
        NullTexture* Of(HTexture texture) { return (NullTexture*)texture; }
        NullContext* Of(HContext context) { return (NullContext*)context; }

        // Tests a range of enum values, so it depends on the block formats standing together
        // between these two in TextureFormat. Formats inside it are read by their stated data
        // size, the others by their dimensions.
        bool IsUploadedCompressed(TextureFormat format)
        {
            return format >= TEXTURE_FORMAT_RGB_PVRTC_2BPPV1 && format <= TEXTURE_FORMAT_RGBA_BC7;
        }

        // What glTexImage2D reads of one face: rows of the level's width at
        // the unpack alignment the OpenGL adapter sets, the last one unpadded.
        uint64_t UncompressedFaceSize(const TextureParams& params)
        {
            // Integer division gives 0 for a format of fewer than 8 bits a pixel; the next line
            // raises that to 1, so a non-empty level still counts at least one byte a pixel.
            uint64_t bytes_per_pixel = GetTextureFormatBitsPerPixel(params.m_Format) / 8;
            bytes_per_pixel = bytes_per_pixel ? bytes_per_pixel : 1;
            const uint64_t row = bytes_per_pixel * params.m_Width;
            // Without this return a height of 0 would wrap in the unsigned m_Height - 1 below and
            // give an enormous size.
            if (row == 0 || params.m_Height == 0)
                return 0;
            // Alignment 4 stays for RGBA, for compressed formats and for rows that already divide
            // by 4. Other rows get 2 or 1: a row of 10 bytes takes 2, a row of 15 takes 1, so
            // neither is padded.
            uint64_t alignment = 4;
            if (params.m_Format != TEXTURE_FORMAT_RGBA && !IsTextureFormatCompressed(params.m_Format) && row % 4 != 0)
                alignment = row % 2 ? 1 : 2;
            // Rounds the row up to the alignment. A 5 byte row at alignment 4 has a stride of 8.
            const uint64_t stride = (row + alignment - 1) / alignment * alignment;
            // The last row counts without padding, so a buffer that ends right after its final
            // pixel is long enough. Three 5 byte rows at a stride of 8 need 8 * 2 + 5 = 21 bytes,
            // not 24.
            return stride * (params.m_Height - 1) + row;
        }

        // Carries out one level upload: refuses formats, asserts the limits, updates the record,
        // then reads the caller's bytes. RunPending and NewRenderTarget come through here as well,
        // so queued uploads and colour buffers obey the same rules.
        void NullSetTexture(HTexture handle, const TextureParams& params)
        {
            NullTexture* texture = Of(handle);
            // Depth and stencil are refused with a log line before anything in the record changes,
            // so the texture keeps its earlier size and level count.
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
            // The OpenGL adapter's format table has no more rows.
            TN_ASSERT_MSG((uint32_t)params.m_Format < TEXTURE_FORMAT_COUNT, "params.m_Format < TEXTURE_FORMAT_COUNT");
            // A size equal to the limit passes. The limit is the one in force when the upload
            // runs, which for a queued upload may differ from the one at the time of the call.
            TN_ASSERT_MSG(params.m_Width <= g_Context->m_MaxTextureSize, "params.m_Width <= g_Context->m_MaxTextureSize");
            TN_ASSERT_MSG(params.m_Height <= g_Context->m_MaxTextureSize, "params.m_Height <= g_Context->m_MaxTextureSize");
            // Levels may arrive in any order: level 3 first gives a count of 4, and level 0 after
            // it leaves the count alone.
            if (params.m_MipMap + 1u > texture->m_MipMapCount)
                texture->m_MipMapCount = (uint16_t)(params.m_MipMap + 1);
            texture->m_Params = params;
            // Only a full upload of level 0 defines the texture's size. A sub-update carries the
            // size of its rectangle and a higher level its own reduced size, and either would
            // corrupt what GetTextureWidth reports.
            if (!params.m_SubUpdate && params.m_MipMap == 0)
            {
                texture->m_Width = params.m_Width;
                texture->m_Height = params.m_Height;
                texture->m_DataSize = params.m_DataSize;
            }
            const bool compressed = IsUploadedCompressed(params.m_Format);
            // The record is already up to date at this point, so an upload without data still sets
            // size and level count. A compressed level of zero bytes likewise has nothing to read.
            if (!params.m_Data || (compressed && params.m_DataSize == 0))
                return;
            // For uncompressed formats the dimensions decide the length and m_DataSize is not
            // consulted, so a buffer too small for its stated width and height is read past its
            // end.
            const uint64_t face_size = compressed ? params.m_DataSize : UncompressedFaceSize(params);
            if (texture->m_Type == TEXTURE_TYPE_2D)
                Read(params.m_Data, face_size);
            else if (texture->m_Type == TEXTURE_TYPE_CUBE_MAP)
            {
                // Faces start m_DataSize bytes apart, so for a cube map that field is the size of
                // one face. With 1024 the six reads begin at 0, 1024 and so on up to 5120.
                for (uint32_t face = 0; face < 6; ++face)
                    Read((const uint8_t*)params.m_Data + (size_t)face * params.m_DataSize, face_size);
            }
        }

        // The uploads queued for the texture (all of them without one), in order.
        void RunPending(NullTexture* texture)
        {
            // The queue is split in two before anything runs, each half keeping its order, so a
            // later upload of the same level still has the last word.
            std::vector<PendingUpload> later;
            std::vector<PendingUpload> now;
            for (const PendingUpload& upload : g_Pending)
                (texture && upload.m_Texture != texture ? later : now).push_back(upload);
            // The queue is settled before the first upload runs, so the loop below works on its
            // own list and g_Pending no longer holds what is being handled.
            g_Pending.swap(later);
            for (const PendingUpload& upload : now)
            {
                NullSetTexture((HTexture)upload.m_Texture, upload.m_Params);
                // Each queued upload of this texture is in the same batch, so by the end of the
                // loop a cleared field matches the empty queue.
                upload.m_Texture->m_PendingLevels = 0;
            }
        }

        // Returns 0 while another context lives; DeleteContext has to come first. The record
        // starts with the current device settings and a size of 640 by 480, which OpenWindow
        // replaces.
        HContext NewContext(const ContextParams& params)
        {
            if (g_Context)
                return 0;
            g_Context = new NullContext();
            g_Context->m_Params = params;
            g_Context->m_Width = 640;
            g_Context->m_Height = 480;
            g_Context->m_MaxTextureSize = g_MaxTextureSize;
            g_Context->m_FormatSupport = g_FormatSupport;
            g_Context->m_WindowOpen = false;
            return (HContext)g_Context;
        }

        void DeleteContext(HContext context)
        {
            // Must come before the delete: the queued uploads compare their sizes with the limit
            // stored in g_Context.
            RunPending(0);
            delete Of(context);
            g_Context = 0;
        }

        bool Initialize() { return true; }
        void Finalize() {}
        uint32_t GetWindowRefreshRate(HContext context) { return Of(context)->m_WindowOpen ? 60 : 0; }

        // A second call while the window is open changes nothing, not even the size, and reports
        // that it is already open.
        WindowResult OpenWindow(HContext context, const WindowParams& params)
        {
            NullContext* c = Of(context);
            if (c->m_WindowOpen)
                return WINDOW_RESULT_ALREADY_OPEN;
            c->m_Width = params.m_Width;
            c->m_Height = params.m_Height;
            c->m_WindowOpen = true;
            return WINDOW_RESULT_OK;
        }

        // Finishes the outstanding uploads, then marks the window closed. The context and its last
        // size remain, so the window can be opened again.
        void CloseWindow(HContext context)
        {
            RunPending(0);
            Of(context)->m_WindowOpen = false;
        }

        void IconifyWindow(HContext) {}
        // Answers 1 for the opened state alone; a question about any other state gets 0, open
        // window or not.
        uint32_t GetWindowState(HContext context, WindowState state)
        {
            return state == WINDOW_STATE_OPENED && Of(context)->m_WindowOpen ? 1 : 0;
        }
        uint32_t GetDisplayDpi(HContext) { return 0; }
        uint32_t GetWidth(HContext context) { return Of(context)->m_Width; }
        uint32_t GetHeight(HContext context) { return Of(context)->m_Height; }
        void SetWindowSize(HContext context, uint32_t width, uint32_t height)
        {
            Of(context)->m_Width = width;
            Of(context)->m_Height = height;
        }
        void ResizeWindow(HContext, uint32_t, uint32_t) {}
        void GetDefaultTextureFilters(HContext context, TextureFilter& out_min_filter, TextureFilter& out_mag_filter)
        {
            out_min_filter = Of(context)->m_Params.m_DefaultTextureMinFilter;
            out_mag_filter = Of(context)->m_Params.m_DefaultTextureMagFilter;
        }
        void BeginFrame(HContext) {}
        // The end of a frame completes the queued uploads of all textures, so data passed to
        // SetTextureAsync has to last at least until then unless the texture's status is asked
        // earlier.
        void Flip(HContext) { RunPending(0); }
        void SetSwapInterval(HContext, uint32_t) {}
        void Clear(HContext, uint32_t, uint8_t, uint8_t, uint8_t, uint8_t, float, uint32_t) {}

        // Reads the initial contents, if there are any, and hands back a fresh name. No storage is
        // kept behind the name, which is why DeleteBuffer has nothing to release.
        uint32_t NewBuffer(uint32_t size, const void* data)
        {
            Read(data, size);
            return g_NextName++;
        }
        HVertexBuffer NewVertexBuffer(HContext, uint32_t size, const void* data, BufferUsage) { return NewBuffer(size, data); }
        void DeleteBuffer(uint32_t) {}
        void SetBufferData(uint32_t, uint32_t size, const void* data, BufferUsage) { Read(data, size); }
        // The offset into the buffer is ignored, since no size is remembered to check it against.
        // Only the source range counts.
        void SetBufferSubData(uint32_t, uint32_t, uint32_t size, const void* data) { Read(data, size); }
        // Mapping gives a null pointer and unmapping gives false, so callers see a device that
        // cannot map buffers.
        void* MapBuffer(uint32_t) { return 0; }
        bool UnmapBuffer(uint32_t) { return false; }
        uint32_t GetMaxElements(HContext) { return 65536; }
        HIndexBuffer NewIndexBuffer(HContext, uint32_t size, const void* data, BufferUsage) { return NewBuffer(size, data); }
        bool IsIndexBufferFormatSupported(HContext, IndexBufferFormat) { return true; }

        // Bytes of one component. Types without a case of their own count as 4, so a new narrower
        // type needs its own case or the strides from NewVertexDeclaration come out too large.
        uint32_t TypeSize(Type type)
        {
            switch (type)
            {
            case TYPE_BYTE: case TYPE_UNSIGNED_BYTE: return 1;
            case TYPE_SHORT: case TYPE_UNSIGNED_SHORT: return 2;
            default: return 4;
            }
        }

        HVertexDeclaration NewVertexDeclarationStride(HContext, const VertexElement* elements, uint32_t count, uint32_t stride)
        {
            NullDeclaration* d = new NullDeclaration();
            d->m_Elements.assign(elements, elements + count);
            d->m_Stride = stride;
            return (HVertexDeclaration)d;
        }
        // Works out the stride for tightly packed elements and leaves the rest to
        // NewVertexDeclarationStride. Three 4 byte components followed by four unsigned bytes give
        // 12 + 4 = 16.
        HVertexDeclaration NewVertexDeclaration(HContext context, const VertexElement* elements, uint32_t count)
        {
            uint32_t stride = 0;
            for (uint32_t i = 0; i < count; ++i)
                stride += elements[i].m_Size * TypeSize(elements[i].m_Type);
            return NewVertexDeclarationStride(context, elements, count, stride);
        }
        // Checks the stream index against the number of elements and drops the offset; a
        // declaration of two elements accepts 0 and 1.
        bool SetStreamOffset(HVertexDeclaration declaration, uint32_t stream_index, uint32_t)
        {
            return stream_index < ((NullDeclaration*)declaration)->m_Elements.size();
        }
        void DeleteVertexDeclaration(HVertexDeclaration declaration) { delete (NullDeclaration*)declaration; }
        void EnableVertexDeclaration(HContext, HVertexDeclaration, HVertexBuffer) {}
        void EnableVertexDeclarationProgram(HContext, HVertexDeclaration, HVertexBuffer, HProgram) {}
        void DisableVertexDeclaration(HContext, HVertexDeclaration) {}
        // Feeds the fields one by one rather than whole structs, so padding bytes cannot make
        // equal declarations hash differently. Element order and the stride both count towards the
        // result.
        void HashVertexDeclaration(tnHashState32* state, HVertexDeclaration declaration)
        {
            const NullDeclaration* d = (const NullDeclaration*)declaration;
            for (const VertexElement& e : d->m_Elements)
            {
                tnHashUpdateBuffer32(state, e.m_Name, (uint32_t)strlen(e.m_Name));
                tnHashUpdateBuffer32(state, &e.m_Size, sizeof(e.m_Size));
                tnHashUpdateBuffer32(state, &e.m_Type, sizeof(e.m_Type));
            }
            tnHashUpdateBuffer32(state, &d->m_Stride, sizeof(d->m_Stride));
        }
        void DrawElements(HContext, PrimitiveType, uint32_t, uint32_t, Type, HIndexBuffer) {}
        void Draw(HContext, PrimitiveType, uint32_t, uint32_t) {}

        // Reads the whole source by its stated length, without looking for a terminator, and
        // compiles nothing. Any text therefore counts as a valid shader.
        uint32_t NewShader(const tnGraphicsTDF::Shader* shader)
        {
            Read(shader->m_Source.m_Data, shader->m_Source.m_ArrayCount);
            return g_NextName++;
        }
        HVertexProgram NewVertexProgram(HContext, const tnGraphicsTDF::Shader* shader) { return NewShader(shader); }
        HFragmentProgram NewFragmentProgram(HContext, const tnGraphicsTDF::Shader* shader) { return NewShader(shader); }
        HProgram NewProgram(HContext, HVertexProgram, HFragmentProgram) { return g_NextName++; }
        void DeleteProgram(HContext, HProgram) {}
        // Goes through NewShader for the read alone. The new name is dropped and the caller's
        // handle stays in use.
        bool ReloadShader(uint32_t, const tnGraphicsTDF::Shader* shader)
        {
            NewShader(shader);
            return true;
        }
        void DeleteShader(uint32_t) {}
        ShaderLanguage GetShaderProgramLanguage(HContext) { return SHADER_LANGUAGE_GLSL; }
        void EnableProgram(HContext, HProgram) {}
        void DisableProgram(HContext) {}
        bool ReloadProgram(HContext, HProgram, HVertexProgram, HFragmentProgram) { return true; }
        // Empties the caller's buffer when it has room for a terminator, so the buffer holds a
        // valid string although no uniform was found. This agrees with the count of 0 and the
        // location of -1 below.
        uint32_t GetUniformName(HProgram, uint32_t, char* buffer, uint32_t buffer_size, Type*)
        {
            if (buffer && buffer_size)
                buffer[0] = 0;
            return 0;
        }
        uint32_t GetUniformCount(HProgram) { return 0; }
        int32_t GetUniformLocation(HProgram, const char*) { return -1; }
        // Reads one vector, 16 bytes if its components are four floats, whatever the location.
        // SetConstantM4 reads four of them as one matrix.
        void SetConstantV4(HContext, const tnVMath::Vector4* data, int32_t) { Read(data, sizeof(tnVMath::Vector4)); }
        void SetConstantM4(HContext, const tnVMath::Vector4* data, int32_t) { Read(data, 4 * sizeof(tnVMath::Vector4)); }
        void SetSampler(HContext, int32_t, int32_t) {}
        void SetViewport(HContext, int32_t, int32_t, int32_t, int32_t) {}
        void SetState(HContext, State) {}
        void SetBlendFunc(HContext, BlendFactor, BlendFactor) {}
        void SetColorMask(HContext, bool, bool, bool, bool) {}
        void SetDepthMask(HContext, bool) {}
        void SetDepthFunc(HContext, CompareFunc) {}
        void SetScissor(HContext, int32_t, int32_t, int32_t, int32_t) {}
        void SetStencilMask(HContext, uint32_t) {}
        void SetStencilFunc(HContext, CompareFunc, uint32_t, uint32_t) {}
        void SetStencilFuncSeparate(HContext, FaceType, CompareFunc, uint32_t, uint32_t) {}
        void SetStencilOp(HContext, StencilOp, StencilOp, StencilOp) {}
        void SetStencilOpSeparate(HContext, FaceType, StencilOp, StencilOp, StencilOp) {}
        void SetCullFace(HContext, FaceType) {}
        void SetFaceWinding(HContext, FaceWinding) {}
        void SetPolygonOffset(HContext, float, float) {}

        HTexture NullNewTexture(HContext, const TextureCreationParams& params)
        {
            // The parentheses zero the record, so the level count, data size and pending bits
            // start at 0 without being set here.
            NullTexture* texture = new NullTexture();
            texture->m_Name = g_NextName++;
            texture->m_Type = params.m_Type;
            texture->m_Width = params.m_Width;
            texture->m_Height = params.m_Height;
            texture->m_OriginalWidth = params.m_OriginalWidth ? params.m_OriginalWidth : params.m_Width;
            texture->m_OriginalHeight = params.m_OriginalWidth ? params.m_OriginalHeight : params.m_Height;
            return (HTexture)texture;
        }

        // Runs the texture's own queue first. Otherwise g_Pending would keep a pointer to freed
        // memory, and the reads that were asked for would be lost.
        void NullDeleteTexture(HTexture handle)
        {
            TN_ASSERT(handle);
            RunPending(Of(handle));
            delete Of(handle);
        }

        // Only queues the work; neither format nor size is checked until RunPending passes the
        // entry to NullSetTexture.
        void SetTextureAsync(HTexture handle, const TextureParams& params)
        {
            NullTexture* texture = Of(handle);
            // The mask keeps the shift inside the 16 bit field: level 3 sets 0x8, and level 16
            // shares bit 0. Sharing does no harm, as only zero or non-zero is tested.
            texture->m_PendingLevels |= (uint16_t)(1u << (params.m_MipMap & 15));
            PendingUpload upload = {texture, params};
            g_Pending.push_back(upload);
        }

        void SetTextureParams(HTexture, TextureFilter, TextureFilter, TextureWrap, TextureWrap) {}

        // Estimates memory by quartering level 0 for each further level. A data size of 1024 with
        // 3 levels gives 1024 + 256 + 64 = 1344, six times that for a cube map, plus the record
        // itself.
        uint32_t GetTextureResourceSize(HTexture handle)
        {
            const NullTexture* texture = Of(handle);
            uint32_t size = 0;
            // The test on 2 * i keeps the shift below the 32 bits of the operand, where it would
            // be undefined; levels from 16 on add nothing.
            for (uint32_t i = 0; i < texture->m_MipMapCount; ++i)
                size += 2 * i < 32 ? texture->m_DataSize >> (2 * i) : 0;
            if (texture->m_Type == TEXTURE_TYPE_CUBE_MAP)
                size *= 6;
            return size + (uint32_t)sizeof(NullTexture);
        }

        uint16_t GetTextureWidth(HTexture texture) { return Of(texture)->m_Width; }
        uint16_t GetTextureHeight(HTexture texture) { return Of(texture)->m_Height; }
        uint16_t GetOriginalTextureWidth(HTexture texture) { return Of(texture)->m_OriginalWidth; }
        uint16_t GetOriginalTextureHeight(HTexture texture) { return Of(texture)->m_OriginalHeight; }
        void EnableTexture(HContext, uint32_t, HTexture) {}
        void DisableTexture(HContext, uint32_t, HTexture) {}
        uint32_t GetMaxTextureSize(HContext context) { return Of(context)->m_MaxTextureSize; }

        // The queued uploads of the texture run when their end is asked for.
        uint32_t GetTextureStatusFlags(HTexture handle)
        {
            // Asking for the status is what completes the work, so a caller polling until no flag
            // is left finishes at its first call.
            if (Of(handle)->m_PendingLevels)
                RunPending(Of(handle));
            return 0;
        }

        bool IsTextureFormatSupported(HContext context, TextureFormat format)
        {
            // The range test stands first because a shift by 64 or more is undefined. Format 8,
            // for example, is looked up as bit 0x100.
            return (uint32_t)format < 64 && (Of(context)->m_FormatSupport & (1ull << format)) != 0;
        }

        // Entry 0 of both arrays describes the colour buffer and also supplies the target's size,
        // even when the colour bit is absent. So params[0] has to be filled in for each target.
        HRenderTarget NewRenderTarget(HContext context, uint32_t buffer_type_flags, const TextureCreationParams creation_params[MAX_BUFFER_TYPE_COUNT],
                                      const TextureParams params[MAX_BUFFER_TYPE_COUNT])
        {
            NullRenderTarget* rt = new NullRenderTarget();
            rt->m_Color = 0;
            rt->m_Width = params[0].m_Width;
            rt->m_Height = params[0].m_Height;
            if (buffer_type_flags & BUFFER_TYPE_COLOR_BIT)
            {
                rt->m_Color = Of(NullNewTexture(context, creation_params[0]));
                // A render target's colour buffer goes through the normal upload path, so it is
                // held to the same size limit, and any data given with it is read.
                NullSetTexture((HTexture)rt->m_Color, params[0]);
            }
            return (HRenderTarget)rt;
        }
        void DeleteRenderTarget(HRenderTarget handle)
        {
            NullRenderTarget* rt = (NullRenderTarget*)handle;
            // The target owns its colour texture, so a handle obtained through
            // GetRenderTargetTexture must not be used after this call.
            if (rt->m_Color)
                NullDeleteTexture((HTexture)rt->m_Color);
            delete rt;
        }
        void SetRenderTarget(HContext, HRenderTarget, uint32_t) {}
        // Gives the colour texture without passing on ownership. Other buffer types, and a target
        // made without colour, yield 0.
        HTexture GetRenderTargetTexture(HRenderTarget handle, BufferType buffer_type)
        {
            return buffer_type == BUFFER_TYPE_COLOR_BIT ? (HTexture)((NullRenderTarget*)handle)->m_Color : 0;
        }
        void GetRenderTargetSize(HRenderTarget handle, BufferType, uint32_t& width, uint32_t& height)
        {
            width = ((NullRenderTarget*)handle)->m_Width;
            height = ((NullRenderTarget*)handle)->m_Height;
        }
        // Changes the recorded size only; the colour texture keeps the dimensions it was created
        // with.
        void SetRenderTargetSize(HRenderTarget handle, uint32_t width, uint32_t height)
        {
            ((NullRenderTarget*)handle)->m_Width = width;
            ((NullRenderTarget*)handle)->m_Height = height;
        }

        void ReadPixels(HContext context, void* buffer, uint32_t buffer_size)
        {
            // The cast comes first so that the product is taken in 64 bits and cannot wrap past
            // the assert. The default 640 by 480 needs 1228800 bytes.
            const uint64_t size = (uint64_t)Of(context)->m_Width * Of(context)->m_Height * 4;
            TN_ASSERT_MSG(buffer_size >= size, "buffer_size >= w * h * 4");
            // Writes the full picture as zeros, so results are repeatable and a destination
            // shorter than its stated size is written past its end, where AddressSanitizer can see
            // it.
            memset(buffer, 0, (size_t)size);
        }

        void RunApplicationLoop(void* user_data, WindowStepMethod step_method, WindowIsRunning is_running)
        {
            // The condition is asked before each step, so an application that is not running at
            // the start takes no step at all.
            while (is_running(user_data))
                step_method(user_data);
        }

        // Returns 0 with the address of the name on success, or -2 with a null pointer for a null
        // handle. The address points into the texture record, so deleting the texture ends its
        // validity.
        int32_t GetTextureHandle(HTexture handle, void** out_handle)
        {
            *out_handle = handle ? &Of(handle)->m_Name : 0;
            return handle ? 0 : -2;
        }

        TextureType GetTextureType(HTexture handle) { return Of(handle)->m_Type; }

        bool IsSupported() { return true; }

        // Takes the table by value, sets the entries and returns it; an entry not assigned here
        // keeps what the caller passed in. Several functions serve two entries, such as the buffer
        // calls for vertices and indices and SetState for enabling and disabling.
        GraphicsAdapterFunctionTable Fill(GraphicsAdapterFunctionTable t)
        {
            t.m_NewContext = NewContext;
            t.m_DeleteContext = DeleteContext;
            t.m_Initialize = Initialize;
            t.m_Finalize = Finalize;
            t.m_GetWindowRefreshRate = GetWindowRefreshRate;
            t.m_OpenWindow = OpenWindow;
            t.m_CloseWindow = CloseWindow;
            t.m_IconifyWindow = IconifyWindow;
            t.m_GetWindowState = GetWindowState;
            t.m_GetDisplayDpi = GetDisplayDpi;
            t.m_GetWidth = GetWidth;
            t.m_GetHeight = GetHeight;
            t.m_GetWindowWidth = GetWidth;
            t.m_GetWindowHeight = GetHeight;
            t.m_SetWindowSize = SetWindowSize;
            t.m_ResizeWindow = ResizeWindow;
            t.m_GetDefaultTextureFilters = GetDefaultTextureFilters;
            t.m_BeginFrame = BeginFrame;
            t.m_Flip = Flip;
            t.m_SetSwapInterval = SetSwapInterval;
            t.m_Clear = Clear;
            t.m_NewVertexBuffer = NewVertexBuffer;
            t.m_DeleteVertexBuffer = DeleteBuffer;
            t.m_SetVertexBufferData = SetBufferData;
            t.m_SetVertexBufferSubData = SetBufferSubData;
            t.m_MapVertexBuffer = MapBuffer;
            t.m_UnmapVertexBuffer = UnmapBuffer;
            t.m_GetMaxElementsVertices = GetMaxElements;
            t.m_NewIndexBuffer = NewIndexBuffer;
            t.m_DeleteIndexBuffer = DeleteBuffer;
            t.m_SetIndexBufferData = SetBufferData;
            t.m_SetIndexBufferSubData = SetBufferSubData;
            t.m_MapIndexBuffer = MapBuffer;
            t.m_UnmapIndexBuffer = UnmapBuffer;
            t.m_IsIndexBufferFormatSupported = IsIndexBufferFormatSupported;
            t.m_GetMaxElementsIndices = GetMaxElements;
            t.m_NewVertexDeclaration = NewVertexDeclaration;
            t.m_NewVertexDeclarationStride = NewVertexDeclarationStride;
            t.m_SetStreamOffset = SetStreamOffset;
            t.m_DeleteVertexDeclaration = DeleteVertexDeclaration;
            t.m_EnableVertexDeclaration = EnableVertexDeclaration;
            t.m_EnableVertexDeclarationProgram = EnableVertexDeclarationProgram;
            t.m_DisableVertexDeclaration = DisableVertexDeclaration;
            t.m_HashVertexDeclaration = HashVertexDeclaration;
            t.m_DrawElements = DrawElements;
            t.m_Draw = Draw;
            t.m_NewVertexProgram = NewVertexProgram;
            t.m_NewFragmentProgram = NewFragmentProgram;
            t.m_NewProgram = NewProgram;
            t.m_DeleteProgram = DeleteProgram;
            t.m_ReloadVertexProgram = ReloadShader;
            t.m_ReloadFragmentProgram = ReloadShader;
            t.m_DeleteVertexProgram = DeleteShader;
            t.m_DeleteFragmentProgram = DeleteShader;
            t.m_GetShaderProgramLanguage = GetShaderProgramLanguage;
            t.m_EnableProgram = EnableProgram;
            t.m_DisableProgram = DisableProgram;
            t.m_ReloadProgram = ReloadProgram;
            t.m_GetUniformName = GetUniformName;
            t.m_GetUniformCount = GetUniformCount;
            t.m_GetUniformLocation = GetUniformLocation;
            t.m_SetConstantV4 = SetConstantV4;
            t.m_SetConstantM4 = SetConstantM4;
            t.m_SetSampler = SetSampler;
            t.m_SetViewport = SetViewport;
            t.m_EnableState = SetState;
            t.m_DisableState = SetState;
            t.m_SetBlendFunc = SetBlendFunc;
            t.m_SetColorMask = SetColorMask;
            t.m_SetDepthMask = SetDepthMask;
            t.m_SetDepthFunc = SetDepthFunc;
            t.m_SetScissor = SetScissor;
            t.m_SetStencilMask = SetStencilMask;
            t.m_SetStencilFunc = SetStencilFunc;
            t.m_SetStencilFuncSeparate = SetStencilFuncSeparate;
            t.m_SetStencilOp = SetStencilOp;
            t.m_SetStencilOpSeparate = SetStencilOpSeparate;
            t.m_SetCullFace = SetCullFace;
            t.m_SetFaceWinding = SetFaceWinding;
            t.m_SetPolygonOffset = SetPolygonOffset;
            t.m_NewRenderTarget = NewRenderTarget;
            t.m_DeleteRenderTarget = DeleteRenderTarget;
            t.m_SetRenderTarget = SetRenderTarget;
            t.m_GetRenderTargetTexture = GetRenderTargetTexture;
            t.m_GetRenderTargetSize = GetRenderTargetSize;
            t.m_SetRenderTargetSize = SetRenderTargetSize;
            t.m_IsTextureFormatSupported = IsTextureFormatSupported;
            t.m_NewTexture = NullNewTexture;
            t.m_DeleteTexture = NullDeleteTexture;
            t.m_SetTexture = NullSetTexture;
            t.m_SetTextureAsync = SetTextureAsync;
            t.m_SetTextureParams = SetTextureParams;
            t.m_GetTextureResourceSize = GetTextureResourceSize;
            t.m_GetTextureWidth = GetTextureWidth;
            t.m_GetTextureHeight = GetTextureHeight;
            t.m_GetOriginalTextureWidth = GetOriginalTextureWidth;
            t.m_GetOriginalTextureHeight = GetOriginalTextureHeight;
            t.m_EnableTexture = EnableTexture;
            t.m_DisableTexture = DisableTexture;
            t.m_GetMaxTextureSize = GetMaxTextureSize;
            t.m_GetTextureStatusFlags = GetTextureStatusFlags;
            t.m_ReadPixels = ReadPixels;
            t.m_RunApplicationLoop = RunApplicationLoop;
            t.m_GetTextureHandle = GetTextureHandle;
            t.m_GetTextureType = GetTextureType;
            return t;
        }

        // Its address is passed to RegisterGraphicsAdapter, so it has static lifetime and remains
        // valid after Register returns.
        GraphicsAdapter g_Adapter;
        bool            g_Registered = false;
    }

    void Register()
    {
        // Makes repeated calls harmless: each test may call Register, and the adapter is entered a
        // single time.
        if (g_Registered)
            return;
        g_Registered = true;
        RegisterGraphicsAdapter(&g_Adapter, IsSupported, Fill, 0);
    }

    // Writes the default for contexts to come and, if one is alive, its own copy too, so the
    // change holds from the next upload. Textures already larger are not checked again.
    void SetMaxTextureSize(uint32_t size)
    {
        g_MaxTextureSize = size;
        if (g_Context)
            g_Context->m_MaxTextureSize = size;
    }

    // Bit n stands for the format with enum value n, as IsTextureFormatSupported reads it. A mask
    // of 0 makes the device refuse every format.
    void SetTextureFormatSupport(uint64_t format_mask)
    {
        g_FormatSupport = format_mask;
        if (g_Context)
            g_Context->m_FormatSupport = format_mask;
    }

    uint64_t GetBytesRead()
    {
        return g_BytesRead;
    }
}
