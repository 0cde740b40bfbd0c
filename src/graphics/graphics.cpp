// The adapter registry, the selection rule, the forwarders of the operation
// table and the small functions beside them.
#include "graphics/graphics.h"

#include <string.h>

#include <tnsdk/tlib/assert.h>

namespace tnGraphics
{
    static GraphicsAdapter*             g_AdapterListHead = 0;
    static GraphicsAdapterFunctionTable g_Table;
    static bool                         g_TableInstalled = false;

    static_assert(sizeof(GraphicsAdapterFunctionTable) == GRAPHICS_ADAPTER_FUNCTION_COUNT * sizeof(void*),
                  "the operation table holds one pointer per operation");

    ContextParams::ContextParams()
    : m_DefaultTextureMinFilter(TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST)
    , m_DefaultTextureMagFilter(TEXTURE_FILTER_LINEAR)
    , m_GraphicsMemorySize(0)
    , m_VerifyGraphicsCalls(0)
    , m_RenderDocSupport(0)
    , m_UseValidationLayers(0)
    {
    }

    // The focus and iconify pairs are cleared too: a constructed record has no
    // earlier values to keep.
    WindowParams::WindowParams()
    : m_ResizeCallback(0)
    , m_ResizeCallbackUserData(0)
    , m_CloseCallback(0)
    , m_CloseCallbackUserData(0)
    , m_FocusCallback(0)
    , m_FocusCallbackUserData(0)
    , m_IconifyCallback(0)
    , m_IconifyCallbackUserData(0)
    , m_Width(640)
    , m_Height(480)
    , m_Samples(1)
    , m_Title("Velkar App")
    , m_Fullscreen(false)
    , m_PrintDeviceInfo(false)
    , m_HighDPI(false)
    {
    }

    TextureCreationParams::TextureCreationParams()
    : m_Type(TEXTURE_TYPE_2D)
    , m_Width(0)
    , m_Height(0)
    , m_OriginalWidth(0)
    , m_OriginalHeight(0)
    , m_MipMapCount(1)
    {
    }

    TextureParams::TextureParams()
    : m_Format(TEXTURE_FORMAT_RGBA)
    , m_MinFilter(TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST)
    , m_MagFilter(TEXTURE_FILTER_LINEAR)
    , m_UWrap(TEXTURE_WRAP_CLAMP_TO_EDGE)
    , m_VWrap(TEXTURE_WRAP_CLAMP_TO_EDGE)
    , m_Data(0)
    , m_DataSize(0)
    , m_MipMap(0)
    , m_Width(0)
    , m_Height(0)
    , m_SubUpdate(false)
    , m_X(0)
    , m_Y(0)
    {
    }

    void RegisterGraphicsAdapter(GraphicsAdapter* adapter, GraphicsAdapterIsSupportedCb is_supported,
                                 GraphicsAdapterRegisterFunctionsCb register_functions, int8_t priority)
    {
        adapter->m_Next = g_AdapterListHead;
        adapter->m_RegisterCb = register_functions;
        adapter->m_IsSupportedCb = is_supported;
        adapter->m_Priority = priority;
        g_AdapterListHead = adapter;
    }

    // The head is taken untested; a strictly lower priority number that
    // passes its support test replaces the choice.
    static void InstallAdapter()
    {
        if (g_TableInstalled)
            return;
        GraphicsAdapter* selected = g_AdapterListHead;
        for (GraphicsAdapter* next = g_AdapterListHead; next; next = next->m_Next)
        {
            if (next->m_Priority < selected->m_Priority && next->m_IsSupportedCb())
                selected = next;
        }
        TN_ASSERT_MSG(selected, "selected");
        GraphicsAdapterFunctionTable table;
        memset(&table, 0, sizeof(table));
        g_Table = selected->m_RegisterCb(table);
        g_TableInstalled = true;
    }

    bool Initialize()
    {
        InstallAdapter();
        return g_Table.m_Initialize();
    }

    bool SelectGraphicsAdapter()
    {
        InstallAdapter();
        return true;
    }

    const tnGraphicsTDF::Shader* GetShaderProgram(HContext context, const tnGraphicsTDF::ShaderDesc* shader_desc)
    {
        TN_ASSERT(shader_desc);
        const ShaderLanguage language = GetShaderProgramLanguage(context);
        for (uint32_t i = 0; i < shader_desc->m_Shaders.m_ArrayCount; ++i)
        {
            const tnGraphicsTDF::Shader* shader = &shader_desc->m_Shaders[i];
            if ((int32_t)shader->m_Language == (int32_t)language)
                return shader;
        }
        return 0;
    }

    BufferType GetAttachmentBufferType(uint32_t attachment)
    {
        static const BufferType buffer_types[MAX_ATTACHMENT_COUNT] = {
            BUFFER_TYPE_COLOR_BIT,
            BUFFER_TYPE_DEPTH_BIT,
            BUFFER_TYPE_STENCIL_BIT,
        };
        TN_ASSERT_MSG(attachment < MAX_ATTACHMENT_COUNT, "attachment < MAX_ATTACHMENT_COUNT");
        return buffer_types[attachment];
    }

    HTexture GetRenderTargetAttachment(HRenderTarget render_target, uint32_t attachment)
    {
        return GetRenderTargetTexture(render_target, GetAttachmentBufferType(attachment));
    }

    HContext NewContext(const ContextParams& params)
    {
        return g_Table.m_NewContext(params);
    }

    void DeleteContext(HContext context)
    {
        g_Table.m_DeleteContext(context);
    }

    void Finalize()
    {
        g_Table.m_Finalize();
    }

    uint32_t GetWindowRefreshRate(HContext context)
    {
        return g_Table.m_GetWindowRefreshRate(context);
    }

    WindowResult OpenWindow(HContext context, const WindowParams& params)
    {
        return g_Table.m_OpenWindow(context, params);
    }

    void CloseWindow(HContext context)
    {
        g_Table.m_CloseWindow(context);
    }

    void IconifyWindow(HContext context)
    {
        g_Table.m_IconifyWindow(context);
    }

    uint32_t GetWindowState(HContext context, WindowState state)
    {
        return g_Table.m_GetWindowState(context, state);
    }

    uint32_t GetDisplayDpi(HContext context)
    {
        return g_Table.m_GetDisplayDpi(context);
    }

    uint32_t GetWidth(HContext context)
    {
        return g_Table.m_GetWidth(context);
    }

    uint32_t GetHeight(HContext context)
    {
        return g_Table.m_GetHeight(context);
    }

    uint32_t GetWindowWidth(HContext context)
    {
        return g_Table.m_GetWindowWidth(context);
    }

    uint32_t GetWindowHeight(HContext context)
    {
        return g_Table.m_GetWindowHeight(context);
    }

    void SetWindowSize(HContext context, uint32_t width, uint32_t height)
    {
        g_Table.m_SetWindowSize(context, width, height);
    }

    void ResizeWindow(HContext context, uint32_t width, uint32_t height)
    {
        g_Table.m_ResizeWindow(context, width, height);
    }

    void GetDefaultTextureFilters(HContext context, TextureFilter& out_min_filter, TextureFilter& out_mag_filter)
    {
        g_Table.m_GetDefaultTextureFilters(context, out_min_filter, out_mag_filter);
    }

    void BeginFrame(HContext context)
    {
        g_Table.m_BeginFrame(context);
    }

    void Flip(HContext context)
    {
        g_Table.m_Flip(context);
    }

    void SetSwapInterval(HContext context, uint32_t swap_interval)
    {
        g_Table.m_SetSwapInterval(context, swap_interval);
    }

    void Clear(HContext context, uint32_t flags, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha, float depth, uint32_t stencil)
    {
        g_Table.m_Clear(context, flags, red, green, blue, alpha, depth, stencil);
    }

    HVertexBuffer NewVertexBuffer(HContext context, uint32_t size, const void* data, BufferUsage usage)
    {
        return g_Table.m_NewVertexBuffer(context, size, data, usage);
    }

    void DeleteVertexBuffer(HVertexBuffer buffer)
    {
        g_Table.m_DeleteVertexBuffer(buffer);
    }

    void SetVertexBufferData(HVertexBuffer buffer, uint32_t size, const void* data, BufferUsage usage)
    {
        g_Table.m_SetVertexBufferData(buffer, size, data, usage);
    }

    void SetVertexBufferSubData(HVertexBuffer buffer, uint32_t offset, uint32_t size, const void* data)
    {
        g_Table.m_SetVertexBufferSubData(buffer, offset, size, data);
    }

    void* MapVertexBuffer(HVertexBuffer buffer)
    {
        TN_ASSERT_MSG(g_Table.m_MapVertexBuffer, "not offered by this adapter");
        return g_Table.m_MapVertexBuffer(buffer);
    }

    bool UnmapVertexBuffer(HVertexBuffer buffer)
    {
        TN_ASSERT_MSG(g_Table.m_UnmapVertexBuffer, "not offered by this adapter");
        return g_Table.m_UnmapVertexBuffer(buffer);
    }

    uint32_t GetMaxElementsVertices(HContext context)
    {
        return g_Table.m_GetMaxElementsVertices(context);
    }

    HIndexBuffer NewIndexBuffer(HContext context, uint32_t size, const void* data, BufferUsage usage)
    {
        return g_Table.m_NewIndexBuffer(context, size, data, usage);
    }

    void DeleteIndexBuffer(HIndexBuffer buffer)
    {
        g_Table.m_DeleteIndexBuffer(buffer);
    }

    void SetIndexBufferData(HIndexBuffer buffer, uint32_t size, const void* data, BufferUsage usage)
    {
        g_Table.m_SetIndexBufferData(buffer, size, data, usage);
    }

    void SetIndexBufferSubData(HIndexBuffer buffer, uint32_t offset, uint32_t size, const void* data)
    {
        g_Table.m_SetIndexBufferSubData(buffer, offset, size, data);
    }

    void* MapIndexBuffer(HIndexBuffer buffer)
    {
        TN_ASSERT_MSG(g_Table.m_MapIndexBuffer, "not offered by this adapter");
        return g_Table.m_MapIndexBuffer(buffer);
    }

    bool UnmapIndexBuffer(HIndexBuffer buffer)
    {
        TN_ASSERT_MSG(g_Table.m_UnmapIndexBuffer, "not offered by this adapter");
        return g_Table.m_UnmapIndexBuffer(buffer);
    }

    bool IsIndexBufferFormatSupported(HContext context, IndexBufferFormat format)
    {
        return g_Table.m_IsIndexBufferFormatSupported(context, format);
    }

    uint32_t GetMaxElementsIndices(HContext context)
    {
        return g_Table.m_GetMaxElementsIndices(context);
    }

    HVertexDeclaration NewVertexDeclaration(HContext context, const VertexElement* elements, uint32_t count)
    {
        return g_Table.m_NewVertexDeclaration(context, elements, count);
    }

    HVertexDeclaration NewVertexDeclaration(HContext context, const VertexElement* elements, uint32_t count, uint32_t stride)
    {
        return g_Table.m_NewVertexDeclarationStride(context, elements, count, stride);
    }

    bool SetStreamOffset(HVertexDeclaration declaration, uint32_t stream_index, uint32_t offset)
    {
        return g_Table.m_SetStreamOffset(declaration, stream_index, offset);
    }

    void DeleteVertexDeclaration(HVertexDeclaration declaration)
    {
        g_Table.m_DeleteVertexDeclaration(declaration);
    }

    void EnableVertexDeclaration(HContext context, HVertexDeclaration declaration, HVertexBuffer buffer)
    {
        g_Table.m_EnableVertexDeclaration(context, declaration, buffer);
    }

    void EnableVertexDeclaration(HContext context, HVertexDeclaration declaration, HVertexBuffer buffer, HProgram program)
    {
        g_Table.m_EnableVertexDeclarationProgram(context, declaration, buffer, program);
    }

    void DisableVertexDeclaration(HContext context, HVertexDeclaration declaration)
    {
        g_Table.m_DisableVertexDeclaration(context, declaration);
    }

    void HashVertexDeclaration(tnHashState32* state, HVertexDeclaration declaration)
    {
        g_Table.m_HashVertexDeclaration(state, declaration);
    }

    void DrawElements(HContext context, PrimitiveType primitive, uint32_t first, uint32_t count, Type type, HIndexBuffer buffer)
    {
        g_Table.m_DrawElements(context, primitive, first, count, type, buffer);
    }

    void Draw(HContext context, PrimitiveType primitive, uint32_t first, uint32_t count)
    {
        g_Table.m_Draw(context, primitive, first, count);
    }

    HVertexProgram NewVertexProgram(HContext context, const tnGraphicsTDF::Shader* shader)
    {
        return g_Table.m_NewVertexProgram(context, shader);
    }

    HFragmentProgram NewFragmentProgram(HContext context, const tnGraphicsTDF::Shader* shader)
    {
        return g_Table.m_NewFragmentProgram(context, shader);
    }

    HProgram NewProgram(HContext context, HVertexProgram vertex_program, HFragmentProgram fragment_program)
    {
        return g_Table.m_NewProgram(context, vertex_program, fragment_program);
    }

    void DeleteProgram(HContext context, HProgram program)
    {
        g_Table.m_DeleteProgram(context, program);
    }

    bool ReloadVertexProgram(HVertexProgram program, const tnGraphicsTDF::Shader* shader)
    {
        return g_Table.m_ReloadVertexProgram(program, shader);
    }

    bool ReloadFragmentProgram(HFragmentProgram program, const tnGraphicsTDF::Shader* shader)
    {
        return g_Table.m_ReloadFragmentProgram(program, shader);
    }

    void DeleteVertexProgram(HVertexProgram program)
    {
        g_Table.m_DeleteVertexProgram(program);
    }

    void DeleteFragmentProgram(HFragmentProgram program)
    {
        g_Table.m_DeleteFragmentProgram(program);
    }

    ShaderLanguage GetShaderProgramLanguage(HContext context)
    {
        return g_Table.m_GetShaderProgramLanguage(context);
    }

    void EnableProgram(HContext context, HProgram program)
    {
        g_Table.m_EnableProgram(context, program);
    }

    void DisableProgram(HContext context)
    {
        g_Table.m_DisableProgram(context);
    }

    bool ReloadProgram(HContext context, HProgram program, HVertexProgram vertex_program, HFragmentProgram fragment_program)
    {
        return g_Table.m_ReloadProgram(context, program, vertex_program, fragment_program);
    }

    uint32_t GetUniformName(HProgram program, uint32_t index, char* buffer, uint32_t buffer_size, Type* type)
    {
        return g_Table.m_GetUniformName(program, index, buffer, buffer_size, type);
    }

    uint32_t GetUniformCount(HProgram program)
    {
        return g_Table.m_GetUniformCount(program);
    }

    int32_t GetUniformLocation(HProgram program, const char* name)
    {
        return g_Table.m_GetUniformLocation(program, name);
    }

    void SetConstantV4(HContext context, const tnVMath::Vector4* data, int32_t location)
    {
        g_Table.m_SetConstantV4(context, data, location);
    }

    void SetConstantM4(HContext context, const tnVMath::Vector4* data, int32_t location)
    {
        g_Table.m_SetConstantM4(context, data, location);
    }

    void SetSampler(HContext context, int32_t location, int32_t unit)
    {
        g_Table.m_SetSampler(context, location, unit);
    }

    void SetViewport(HContext context, int32_t x, int32_t y, int32_t width, int32_t height)
    {
        g_Table.m_SetViewport(context, x, y, width, height);
    }

    void EnableState(HContext context, State state)
    {
        g_Table.m_EnableState(context, state);
    }

    void DisableState(HContext context, State state)
    {
        g_Table.m_DisableState(context, state);
    }

    void SetBlendFunc(HContext context, BlendFactor source_factor, BlendFactor destination_factor)
    {
        g_Table.m_SetBlendFunc(context, source_factor, destination_factor);
    }

    void SetColorMask(HContext context, bool red, bool green, bool blue, bool alpha)
    {
        g_Table.m_SetColorMask(context, red, green, blue, alpha);
    }

    void SetDepthMask(HContext context, bool mask)
    {
        g_Table.m_SetDepthMask(context, mask);
    }

    void SetDepthFunc(HContext context, CompareFunc func)
    {
        g_Table.m_SetDepthFunc(context, func);
    }

    void SetScissor(HContext context, int32_t x, int32_t y, int32_t width, int32_t height)
    {
        g_Table.m_SetScissor(context, x, y, width, height);
    }

    void SetStencilMask(HContext context, uint32_t mask)
    {
        g_Table.m_SetStencilMask(context, mask);
    }

    void SetStencilFunc(HContext context, CompareFunc func, uint32_t ref, uint32_t mask)
    {
        g_Table.m_SetStencilFunc(context, func, ref, mask);
    }

    void SetStencilFuncSeparate(HContext context, FaceType face_type, CompareFunc func, uint32_t ref, uint32_t mask)
    {
        g_Table.m_SetStencilFuncSeparate(context, face_type, func, ref, mask);
    }

    void SetStencilOp(HContext context, StencilOp sfail, StencilOp dpfail, StencilOp dppass)
    {
        g_Table.m_SetStencilOp(context, sfail, dpfail, dppass);
    }

    void SetStencilOpSeparate(HContext context, FaceType face_type, StencilOp sfail, StencilOp dpfail, StencilOp dppass)
    {
        g_Table.m_SetStencilOpSeparate(context, face_type, sfail, dpfail, dppass);
    }

    void SetCullFace(HContext context, FaceType face_type)
    {
        g_Table.m_SetCullFace(context, face_type);
    }

    void SetFaceWinding(HContext context, FaceWinding face_winding)
    {
        g_Table.m_SetFaceWinding(context, face_winding);
    }

    void SetPolygonOffset(HContext context, float factor, float units)
    {
        g_Table.m_SetPolygonOffset(context, factor, units);
    }

    HRenderTarget NewRenderTarget(HContext context, uint32_t buffer_type_flags, const TextureCreationParams creation_params[MAX_BUFFER_TYPE_COUNT], const TextureParams params[MAX_BUFFER_TYPE_COUNT])
    {
        return g_Table.m_NewRenderTarget(context, buffer_type_flags, creation_params, params);
    }

    void DeleteRenderTarget(HRenderTarget render_target)
    {
        g_Table.m_DeleteRenderTarget(render_target);
    }

    void SetRenderTarget(HContext context, HRenderTarget render_target, uint32_t transient_buffer_types)
    {
        g_Table.m_SetRenderTarget(context, render_target, transient_buffer_types);
    }

    HTexture GetRenderTargetTexture(HRenderTarget render_target, BufferType buffer_type)
    {
        return g_Table.m_GetRenderTargetTexture(render_target, buffer_type);
    }

    void GetRenderTargetSize(HRenderTarget render_target, BufferType buffer_type, uint32_t& width, uint32_t& height)
    {
        g_Table.m_GetRenderTargetSize(render_target, buffer_type, width, height);
    }

    void SetRenderTargetSize(HRenderTarget render_target, uint32_t width, uint32_t height)
    {
        g_Table.m_SetRenderTargetSize(render_target, width, height);
    }

    bool IsTextureFormatSupported(HContext context, TextureFormat format)
    {
        return g_Table.m_IsTextureFormatSupported(context, format);
    }

    HTexture NewTexture(HContext context, const TextureCreationParams& params)
    {
        return g_Table.m_NewTexture(context, params);
    }

    void DeleteTexture(HTexture texture)
    {
        g_Table.m_DeleteTexture(texture);
    }

    void SetTexture(HTexture texture, const TextureParams& params)
    {
        g_Table.m_SetTexture(texture, params);
    }

    void SetTextureAsync(HTexture texture, const TextureParams& params)
    {
        g_Table.m_SetTextureAsync(texture, params);
    }

    void SetTextureParams(HTexture texture, TextureFilter min_filter, TextureFilter mag_filter, TextureWrap uwrap, TextureWrap vwrap)
    {
        g_Table.m_SetTextureParams(texture, min_filter, mag_filter, uwrap, vwrap);
    }

    uint32_t GetTextureResourceSize(HTexture texture)
    {
        return g_Table.m_GetTextureResourceSize(texture);
    }

    uint16_t GetTextureWidth(HTexture texture)
    {
        return g_Table.m_GetTextureWidth(texture);
    }

    uint16_t GetTextureHeight(HTexture texture)
    {
        return g_Table.m_GetTextureHeight(texture);
    }

    uint16_t GetOriginalTextureWidth(HTexture texture)
    {
        return g_Table.m_GetOriginalTextureWidth(texture);
    }

    uint16_t GetOriginalTextureHeight(HTexture texture)
    {
        return g_Table.m_GetOriginalTextureHeight(texture);
    }

    void EnableTexture(HContext context, uint32_t unit, HTexture texture)
    {
        g_Table.m_EnableTexture(context, unit, texture);
    }

    void DisableTexture(HContext context, uint32_t unit, HTexture texture)
    {
        g_Table.m_DisableTexture(context, unit, texture);
    }

    uint32_t GetMaxTextureSize(HContext context)
    {
        return g_Table.m_GetMaxTextureSize(context);
    }

    uint32_t GetTextureStatusFlags(HTexture texture)
    {
        return g_Table.m_GetTextureStatusFlags(texture);
    }

    void ReadPixels(HContext context, void* buffer, uint32_t buffer_size)
    {
        g_Table.m_ReadPixels(context, buffer, buffer_size);
    }

    void RunApplicationLoop(void* user_data, WindowStepMethod step_method, WindowIsRunning is_running)
    {
        g_Table.m_RunApplicationLoop(user_data, step_method, is_running);
    }

    int32_t GetTextureHandle(HTexture texture, void** out_handle)
    {
        return g_Table.m_GetTextureHandle(texture, out_handle);
    }

    TextureType GetTextureType(HTexture texture)
    {
        return g_Table.m_GetTextureType(texture);
    }
}
