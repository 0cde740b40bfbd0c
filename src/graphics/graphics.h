// The graphics device: every other subsystem reaches window, context, buffers,
// vertex declarations, shader programs, textures, render targets and render
// state only through these functions. Each forwarder calls one entry of the
// operation table of the adapter that Initialize selected.
#ifndef TN_GRAPHICS_GRAPHICS_H
#define TN_GRAPHICS_GRAPHICS_H

#include <stdint.h>

#include "graphics/graphics_tdf.h"
#include "tlib/core/hash.h"
#include "tlib/math/vmath.h"

namespace tnGraphics
{
    // Handles; 0 or null means none.
    typedef struct Context*           HContext;
    typedef uint32_t                  HVertexBuffer;
    typedef uint32_t                  HIndexBuffer;
    typedef struct VertexDeclaration* HVertexDeclaration;
    typedef uint32_t                  HVertexProgram;
    typedef uint32_t                  HFragmentProgram;
    typedef uint32_t                  HProgram;
    typedef struct Texture*           HTexture;
    typedef struct RenderTarget*      HRenderTarget;

    // Fixed width: GetUniformName answers all bits set for a type without a member.
    enum Type : uint32_t
    {
        TYPE_BYTE           = 0,
        TYPE_UNSIGNED_BYTE  = 1,
        TYPE_SHORT          = 2,
        TYPE_UNSIGNED_SHORT = 3,
        TYPE_INT            = 4,
        TYPE_UNSIGNED_INT   = 5,
        TYPE_FLOAT          = 6,
        TYPE_FLOAT_VEC4     = 7,
        TYPE_FLOAT_MAT4     = 8,
        TYPE_SAMPLER_2D     = 9,
        TYPE_SAMPLER_CUBE   = 10,
    };

    enum PrimitiveType
    {
        PRIMITIVE_LINES          = 0,
        PRIMITIVE_TRIANGLES      = 1,
        PRIMITIVE_TRIANGLE_STRIP = 2,
    };

    enum BufferUsage
    {
        BUFFER_USAGE_STREAM_DRAW  = 0,
        BUFFER_USAGE_STATIC_DRAW  = 1,
        BUFFER_USAGE_DYNAMIC_DRAW = 2,
    };

    enum IndexBufferFormat
    {
        INDEXBUFFER_FORMAT_16 = 0,
        INDEXBUFFER_FORMAT_32 = 1,
    };

    enum State
    {
        STATE_DEPTH_TEST          = 0,
        STATE_SCISSOR_TEST        = 1,
        STATE_STENCIL_TEST        = 2,
        STATE_ALPHA_TEST          = 3,
        STATE_BLEND               = 4,
        STATE_CULL_FACE           = 5,
        STATE_POLYGON_OFFSET_FILL = 6,
    };

    enum BlendFactor
    {
        BLEND_ZERO                     = 0,
        BLEND_ONE                      = 1,
        BLEND_SRC_COLOR                = 2,
        BLEND_ONE_MINUS_SRC_COLOR      = 3,
        BLEND_DST_COLOR                = 4,
        BLEND_ONE_MINUS_DST_COLOR      = 5,
        BLEND_SRC_ALPHA                = 6,
        BLEND_ONE_MINUS_SRC_ALPHA      = 7,
        BLEND_DST_ALPHA                = 8,
        BLEND_ONE_MINUS_DST_ALPHA      = 9,
        BLEND_SRC_ALPHA_SATURATE       = 10,
        BLEND_CONSTANT_COLOR           = 11,
        BLEND_ONE_MINUS_CONSTANT_COLOR = 12,
        BLEND_CONSTANT_ALPHA           = 13,
        BLEND_ONE_MINUS_CONSTANT_ALPHA = 14,
    };

    enum CompareFunc
    {
        COMPARE_FUNC_NEVER    = 0,
        COMPARE_FUNC_LESS     = 1,
        COMPARE_FUNC_LEQUAL   = 2,
        COMPARE_FUNC_GREATER  = 3,
        COMPARE_FUNC_GEQUAL   = 4,
        COMPARE_FUNC_EQUAL    = 5,
        COMPARE_FUNC_NOTEQUAL = 6,
        COMPARE_FUNC_ALWAYS   = 7,
    };

    enum StencilOp
    {
        STENCIL_OP_KEEP      = 0,
        STENCIL_OP_ZERO      = 1,
        STENCIL_OP_REPLACE   = 2,
        STENCIL_OP_INCR      = 3,
        STENCIL_OP_INCR_WRAP = 4,
        STENCIL_OP_DECR      = 5,
        STENCIL_OP_DECR_WRAP = 6,
        STENCIL_OP_INVERT    = 7,
    };

    enum FaceType
    {
        FACE_FRONT          = 0,
        FACE_BACK           = 1,
        FACE_FRONT_AND_BACK = 2,
    };

    enum FaceWinding
    {
        FACE_WINDING_CCW = 0,
        FACE_WINDING_CW  = 1,
    };

    // Bit flags.
    enum BufferType
    {
        BUFFER_TYPE_COLOR_BIT   = 1,
        BUFFER_TYPE_DEPTH_BIT   = 2,
        BUFFER_TYPE_STENCIL_BIT = 4,
    };

    enum TextureType
    {
        TEXTURE_TYPE_2D       = 0,
        TEXTURE_TYPE_CUBE_MAP = 1,
    };

    enum TextureFilter
    {
        TEXTURE_FILTER_DEFAULT                = 0,
        TEXTURE_FILTER_NEAREST                = 1,
        TEXTURE_FILTER_LINEAR                 = 2,
        TEXTURE_FILTER_NEAREST_MIPMAP_NEAREST = 3,
        TEXTURE_FILTER_NEAREST_MIPMAP_LINEAR  = 4,
        TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST  = 5,
        TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR   = 6,
    };

    enum TextureWrap
    {
        TEXTURE_WRAP_CLAMP_TO_BORDER  = 0,
        TEXTURE_WRAP_CLAMP_TO_EDGE    = 1,
        TEXTURE_WRAP_MIRRORED_REPEAT  = 2,
        TEXTURE_WRAP_REPEAT           = 3,
    };

    enum TextureFormat
    {
        TEXTURE_FORMAT_LUMINANCE         = 0,
        TEXTURE_FORMAT_LUMINANCE_ALPHA   = 1,
        TEXTURE_FORMAT_RGB               = 2,
        TEXTURE_FORMAT_RGBA              = 3,
        TEXTURE_FORMAT_RGB_16BPP         = 4,
        TEXTURE_FORMAT_RGBA_16BPP        = 5,
        TEXTURE_FORMAT_DEPTH             = 6,
        TEXTURE_FORMAT_STENCIL           = 7,
        TEXTURE_FORMAT_RGB_PVRTC_2BPPV1  = 8,
        TEXTURE_FORMAT_RGB_PVRTC_4BPPV1  = 9,
        TEXTURE_FORMAT_RGBA_PVRTC_2BPPV1 = 10,
        TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1 = 11,
        TEXTURE_FORMAT_RGB_ETC1          = 12,
        TEXTURE_FORMAT_R_ETC2            = 13,
        TEXTURE_FORMAT_RG_ETC2           = 14,
        TEXTURE_FORMAT_RGBA_ETC2         = 15,
        TEXTURE_FORMAT_RGBA_ASTC_4x4     = 16,
        TEXTURE_FORMAT_RGB_BC1           = 17,
        TEXTURE_FORMAT_RGBA_BC3          = 18,
        TEXTURE_FORMAT_R_BC4             = 19,
        TEXTURE_FORMAT_RG_BC5            = 20,
        TEXTURE_FORMAT_RGBA_BC7          = 21,
        TEXTURE_FORMAT_RGB16F            = 22,
        TEXTURE_FORMAT_RGB32F            = 23,
        TEXTURE_FORMAT_RGBA16F           = 24,
        TEXTURE_FORMAT_RGBA32F           = 25,
        TEXTURE_FORMAT_R16F              = 26,
        TEXTURE_FORMAT_RG16F             = 27,
        TEXTURE_FORMAT_R32F              = 28,
        TEXTURE_FORMAT_RG32F             = 29,

        TEXTURE_FORMAT_COUNT             = 30,
    };

    // The windowing library's own window-parameter numbers.
    enum WindowState
    {
        WINDOW_STATE_OPENED       = 0x20001,
        WINDOW_STATE_ACTIVE       = 0x20002,
        WINDOW_STATE_ICONIFIED    = 0x20003,
        WINDOW_STATE_REFRESH_RATE = 0x2000B,
    };

    enum WindowResult
    {
        WINDOW_RESULT_OK          = 0,
        WINDOW_RESULT_ALREADY_OPEN = 1,
        WINDOW_RESULT_OPEN_FAILED = -2,
    };

    // The `language` numbers of shader entries.
    enum ShaderLanguage
    {
        SHADER_LANGUAGE_GLSL  = 2, // desktop GLSL; the built-in shaders start with "#version 140"
        SHADER_LANGUAGE_GLES2 = 3, // OpenGL ES 2 level
        SHADER_LANGUAGE_GLES3 = 4, // OpenGL ES 3 level
        SHADER_LANGUAGE_SPIRV = 5,
    };

    // Texture status bits.
    enum TextureStatus
    {
        TEXTURE_STATUS_UPLOAD_PENDING = 1 << 0,
    };

    // Render-target attachments: 0 colour, 1 depth, 2 stencil.
    static const uint32_t MAX_ATTACHMENT_COUNT  = 3;
    static const uint32_t MAX_BUFFER_TYPE_COUNT = 3;

    // Window callbacks run on the main thread, inside the windowing library's event processing.
    typedef void (*WindowResizeCallback)(void* user_data, uint32_t width, uint32_t height);
    // True lets the window close.
    typedef bool (*WindowCloseCallback)(void* user_data);
    typedef void (*WindowFocusCallback)(void* user_data, uint32_t focused);
    typedef void (*WindowIconifyCallback)(void* user_data, uint32_t iconified);

    // RunApplicationLoop's functions.
    typedef void    (*WindowStepMethod)(void* user_data);
    typedef int32_t (*WindowIsRunning)(void* user_data);

    struct ContextParams
    {
        ContextParams();

        TextureFilter m_DefaultTextureMinFilter;
        TextureFilter m_DefaultTextureMagFilter;
        uint32_t      m_GraphicsMemorySize; // bytes
        uint32_t      m_VerifyGraphicsCalls : 1;
        uint32_t      m_RenderDocSupport : 1;
        uint32_t      m_UseValidationLayers : 1;
    };

    struct WindowParams
    {
        WindowParams();

        WindowResizeCallback  m_ResizeCallback;
        void*                 m_ResizeCallbackUserData;
        WindowCloseCallback   m_CloseCallback;
        void*                 m_CloseCallbackUserData;
        WindowFocusCallback   m_FocusCallback;
        void*                 m_FocusCallbackUserData;
        WindowIconifyCallback m_IconifyCallback;
        void*                 m_IconifyCallbackUserData;
        uint32_t              m_Width;
        uint32_t              m_Height;
        uint32_t              m_Samples;
        const char*           m_Title;
        bool                  m_Fullscreen;
        bool                  m_PrintDeviceInfo;
        bool                  m_HighDPI;
    };

    // One attribute of a vertex declaration.
    struct VertexElement
    {
        const char* m_Name;      // must outlive the declaration: it keeps the pointer
        uint32_t    m_Stream;
        uint32_t    m_Size;      // component count
        Type        m_Type;
        bool        m_Normalize;
    };

    struct TextureCreationParams
    {
        TextureCreationParams();

        TextureType m_Type;
        uint16_t    m_Width;
        uint16_t    m_Height;
        uint16_t    m_OriginalWidth;  // 0: the same as width and height
        uint16_t    m_OriginalHeight;
        uint8_t     m_MipMapCount;
    };

    // One upload of one mip level (or a sub-rectangle of it).
    struct TextureParams
    {
        TextureParams();

        TextureFormat m_Format;
        TextureFilter m_MinFilter;
        TextureFilter m_MagFilter;
        TextureWrap   m_UWrap;
        TextureWrap   m_VWrap;
        const void*   m_Data;     // a cube map's six faces follow one another
        uint32_t      m_DataSize; // bytes of one level of one face
        uint16_t      m_MipMap;
        uint16_t      m_Width;
        uint16_t      m_Height;
        bool          m_SubUpdate;
        uint32_t      m_X;
        uint32_t      m_Y;
    };

    // The operation table an adapter fills, in its fixed order.
    struct GraphicsAdapterFunctionTable
    {
        HContext (*m_NewContext)(const ContextParams& params);                                             // 0
        void     (*m_DeleteContext)(HContext context);                                                     // 1
        bool     (*m_Initialize)();                                                                        // 2
        void     (*m_Finalize)();                                                                          // 3
        uint32_t (*m_GetWindowRefreshRate)(HContext context);                                              // 4
        WindowResult (*m_OpenWindow)(HContext context, const WindowParams& params);                        // 5
        void     (*m_CloseWindow)(HContext context);                                                       // 6
        void     (*m_IconifyWindow)(HContext context);                                                     // 7
        uint32_t (*m_GetWindowState)(HContext context, WindowState state);                                 // 8
        uint32_t (*m_GetDisplayDpi)(HContext context);                                                     // 9
        uint32_t (*m_GetWidth)(HContext context);                                                          // 10
        uint32_t (*m_GetHeight)(HContext context);                                                         // 11
        uint32_t (*m_GetWindowWidth)(HContext context);                                                    // 12
        uint32_t (*m_GetWindowHeight)(HContext context);                                                   // 13
        void     (*m_SetWindowSize)(HContext context, uint32_t width, uint32_t height);                    // 14
        void     (*m_ResizeWindow)(HContext context, uint32_t width, uint32_t height);                     // 15
        void     (*m_GetDefaultTextureFilters)(HContext context, TextureFilter& out_min_filter, TextureFilter& out_mag_filter); // 16
        void     (*m_BeginFrame)(HContext context);                                                        // 17
        void     (*m_Flip)(HContext context);                                                              // 18
        void     (*m_SetSwapInterval)(HContext context, uint32_t swap_interval);                           // 19
        void     (*m_Clear)(HContext context, uint32_t flags, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha, float depth, uint32_t stencil); // 20
        HVertexBuffer (*m_NewVertexBuffer)(HContext context, uint32_t size, const void* data, BufferUsage usage); // 21
        void     (*m_DeleteVertexBuffer)(HVertexBuffer buffer);                                            // 22
        void     (*m_SetVertexBufferData)(HVertexBuffer buffer, uint32_t size, const void* data, BufferUsage usage); // 23
        void     (*m_SetVertexBufferSubData)(HVertexBuffer buffer, uint32_t offset, uint32_t size, const void* data); // 24
        void*    (*m_MapVertexBuffer)(HVertexBuffer buffer);                                               // 25 (empty)
        bool     (*m_UnmapVertexBuffer)(HVertexBuffer buffer);                                             // 26 (empty)
        uint32_t (*m_GetMaxElementsVertices)(HContext context);                                            // 27
        HIndexBuffer (*m_NewIndexBuffer)(HContext context, uint32_t size, const void* data, BufferUsage usage); // 28
        void     (*m_DeleteIndexBuffer)(HIndexBuffer buffer);                                              // 29
        void     (*m_SetIndexBufferData)(HIndexBuffer buffer, uint32_t size, const void* data, BufferUsage usage); // 30
        void     (*m_SetIndexBufferSubData)(HIndexBuffer buffer, uint32_t offset, uint32_t size, const void* data); // 31
        void*    (*m_MapIndexBuffer)(HIndexBuffer buffer);                                                 // 32 (empty)
        bool     (*m_UnmapIndexBuffer)(HIndexBuffer buffer);                                               // 33 (empty)
        bool     (*m_IsIndexBufferFormatSupported)(HContext context, IndexBufferFormat format);            // 34
        uint32_t (*m_GetMaxElementsIndices)(HContext context);                                             // 35
        HVertexDeclaration (*m_NewVertexDeclaration)(HContext context, const VertexElement* elements, uint32_t count); // 36
        HVertexDeclaration (*m_NewVertexDeclarationStride)(HContext context, const VertexElement* elements, uint32_t count, uint32_t stride); // 37
        bool     (*m_SetStreamOffset)(HVertexDeclaration declaration, uint32_t stream_index, uint32_t offset); // 38
        void     (*m_DeleteVertexDeclaration)(HVertexDeclaration declaration);                             // 39
        void     (*m_EnableVertexDeclaration)(HContext context, HVertexDeclaration declaration, HVertexBuffer buffer); // 40
        void     (*m_EnableVertexDeclarationProgram)(HContext context, HVertexDeclaration declaration, HVertexBuffer buffer, HProgram program); // 41
        void     (*m_DisableVertexDeclaration)(HContext context, HVertexDeclaration declaration);          // 42
        void     (*m_HashVertexDeclaration)(tnHashState32* state, HVertexDeclaration declaration);         // 43
        void     (*m_DrawElements)(HContext context, PrimitiveType primitive, uint32_t first, uint32_t count, Type type, HIndexBuffer buffer); // 44
        void     (*m_Draw)(HContext context, PrimitiveType primitive, uint32_t first, uint32_t count);    // 45
        HVertexProgram   (*m_NewVertexProgram)(HContext context, const tnGraphicsTDF::Shader* shader);     // 46
        HFragmentProgram (*m_NewFragmentProgram)(HContext context, const tnGraphicsTDF::Shader* shader);   // 47
        HProgram (*m_NewProgram)(HContext context, HVertexProgram vertex_program, HFragmentProgram fragment_program); // 48
        void     (*m_DeleteProgram)(HContext context, HProgram program);                                   // 49
        bool     (*m_ReloadVertexProgram)(HVertexProgram program, const tnGraphicsTDF::Shader* shader);    // 50
        bool     (*m_ReloadFragmentProgram)(HFragmentProgram program, const tnGraphicsTDF::Shader* shader); // 51
        void     (*m_DeleteVertexProgram)(HVertexProgram program);                                         // 52
        void     (*m_DeleteFragmentProgram)(HFragmentProgram program);                                     // 53
        ShaderLanguage (*m_GetShaderProgramLanguage)(HContext context);                                    // 54
        void     (*m_EnableProgram)(HContext context, HProgram program);                                   // 55
        void     (*m_DisableProgram)(HContext context);                                                    // 56
        bool     (*m_ReloadProgram)(HContext context, HProgram program, HVertexProgram vertex_program, HFragmentProgram fragment_program); // 57
        uint32_t (*m_GetUniformName)(HProgram program, uint32_t index, char* buffer, uint32_t buffer_size, Type* type); // 58
        uint32_t (*m_GetUniformCount)(HProgram program);                                                   // 59
        int32_t  (*m_GetUniformLocation)(HProgram program, const char* name);                              // 60
        void     (*m_SetConstantV4)(HContext context, const tnVMath::Vector4* data, int32_t location);     // 61
        void     (*m_SetConstantM4)(HContext context, const tnVMath::Vector4* data, int32_t location);     // 62
        void     (*m_SetSampler)(HContext context, int32_t location, int32_t unit);                        // 63
        void     (*m_SetViewport)(HContext context, int32_t x, int32_t y, int32_t width, int32_t height);  // 64
        void     (*m_EnableState)(HContext context, State state);                                          // 65
        void     (*m_DisableState)(HContext context, State state);                                         // 66
        void     (*m_SetBlendFunc)(HContext context, BlendFactor source_factor, BlendFactor destination_factor); // 67
        void     (*m_SetColorMask)(HContext context, bool red, bool green, bool blue, bool alpha);         // 68
        void     (*m_SetDepthMask)(HContext context, bool mask);                                           // 69
        void     (*m_SetDepthFunc)(HContext context, CompareFunc func);                                    // 70
        void     (*m_SetScissor)(HContext context, int32_t x, int32_t y, int32_t width, int32_t height);   // 71
        void     (*m_SetStencilMask)(HContext context, uint32_t mask);                                     // 72
        void     (*m_SetStencilFunc)(HContext context, CompareFunc func, uint32_t ref, uint32_t mask);     // 73
        void     (*m_SetStencilFuncSeparate)(HContext context, FaceType face_type, CompareFunc func, uint32_t ref, uint32_t mask); // 74
        void     (*m_SetStencilOp)(HContext context, StencilOp sfail, StencilOp dpfail, StencilOp dppass); // 75
        void     (*m_SetStencilOpSeparate)(HContext context, FaceType face_type, StencilOp sfail, StencilOp dpfail, StencilOp dppass); // 76
        void     (*m_SetCullFace)(HContext context, FaceType face_type);                                   // 77
        void     (*m_SetFaceWinding)(HContext context, FaceWinding face_winding);                          // 78
        void     (*m_SetPolygonOffset)(HContext context, float factor, float units);                       // 79
        HRenderTarget (*m_NewRenderTarget)(HContext context, uint32_t buffer_type_flags, const TextureCreationParams creation_params[MAX_BUFFER_TYPE_COUNT], const TextureParams params[MAX_BUFFER_TYPE_COUNT]); // 80
        void     (*m_DeleteRenderTarget)(HRenderTarget render_target);                                     // 81
        void     (*m_SetRenderTarget)(HContext context, HRenderTarget render_target, uint32_t transient_buffer_types); // 82
        HTexture (*m_GetRenderTargetTexture)(HRenderTarget render_target, BufferType buffer_type);         // 83
        void     (*m_GetRenderTargetSize)(HRenderTarget render_target, BufferType buffer_type, uint32_t& width, uint32_t& height); // 84
        void     (*m_SetRenderTargetSize)(HRenderTarget render_target, uint32_t width, uint32_t height);   // 85
        bool     (*m_IsTextureFormatSupported)(HContext context, TextureFormat format);                    // 86
        HTexture (*m_NewTexture)(HContext context, const TextureCreationParams& params);                   // 87
        void     (*m_DeleteTexture)(HTexture texture);                                                     // 88
        void     (*m_SetTexture)(HTexture texture, const TextureParams& params);                           // 89
        void     (*m_SetTextureAsync)(HTexture texture, const TextureParams& params);                      // 90
        void     (*m_SetTextureParams)(HTexture texture, TextureFilter min_filter, TextureFilter mag_filter, TextureWrap uwrap, TextureWrap vwrap); // 91
        uint32_t (*m_GetTextureResourceSize)(HTexture texture);                                            // 92
        uint16_t (*m_GetTextureWidth)(HTexture texture);                                                   // 93
        uint16_t (*m_GetTextureHeight)(HTexture texture);                                                  // 94
        uint16_t (*m_GetOriginalTextureWidth)(HTexture texture);                                           // 95
        uint16_t (*m_GetOriginalTextureHeight)(HTexture texture);                                          // 96
        void     (*m_EnableTexture)(HContext context, uint32_t unit, HTexture texture);                    // 97
        void     (*m_DisableTexture)(HContext context, uint32_t unit, HTexture texture);                   // 98
        uint32_t (*m_GetMaxTextureSize)(HContext context);                                                 // 99
        uint32_t (*m_GetTextureStatusFlags)(HTexture texture);                                             // 100
        void     (*m_ReadPixels)(HContext context, void* buffer, uint32_t buffer_size);                    // 101
        void     (*m_RunApplicationLoop)(void* user_data, WindowStepMethod step_method, WindowIsRunning is_running); // 102
        int32_t  (*m_GetTextureHandle)(HTexture texture, void** out_handle);                               // 103

        // Beyond the fixed order: the type a texture was created with.
        TextureType (*m_GetTextureType)(HTexture texture);                                                 // 104
    };

    // Number of entries of the table.
    static const uint32_t GRAPHICS_ADAPTER_FUNCTION_COUNT = 105;

    typedef GraphicsAdapterFunctionTable (*GraphicsAdapterRegisterFunctionsCb)(GraphicsAdapterFunctionTable table);
    typedef bool (*GraphicsAdapterIsSupportedCb)();

    // One static record per adapter, owned by the adapter and never freed.
    struct GraphicsAdapter
    {
        GraphicsAdapter*                   m_Next;
        GraphicsAdapterRegisterFunctionsCb m_RegisterCb;  // fills a zeroed table and returns it
        GraphicsAdapterIsSupportedCb       m_IsSupportedCb;
        int8_t                             m_Priority;    // lower is preferred
    };

    // Fills the record and prepends it to the adapter list. Once per record,
    // from static initialisation.
    void RegisterGraphicsAdapter(GraphicsAdapter* adapter, GraphicsAdapterIsSupportedCb is_supported, GraphicsAdapterRegisterFunctionsCb register_functions, int8_t priority);
    // Registers the OpenGL adapter (priority 1); further calls do nothing.
    void RegisterOpenGLAdapter();

    // Selects and installs an adapter on the first call, then runs its Initialize:
    // true when the windowing library starts.
    bool Initialize();
    // The same selection and installation without the adapter's Initialize; true.
    bool SelectGraphicsAdapter();

    // The first entry of the message in the context's shading language; null without one.
    const tnGraphicsTDF::Shader* GetShaderProgram(HContext context, const tnGraphicsTDF::ShaderDesc* shader_desc);

    // Attachment 0, 1, 2 -> BUFFER_TYPE_COLOR_BIT, BUFFER_TYPE_DEPTH_BIT, BUFFER_TYPE_STENCIL_BIT.
    BufferType GetAttachmentBufferType(uint32_t attachment);
    HTexture   GetRenderTargetAttachment(HRenderTarget render_target, uint32_t attachment);

    // Texture-format functions.
    bool          IsFormatR(TextureFormat format);
    bool          IsFormatRG(TextureFormat format);
    bool          IsFormatRGB(TextureFormat format);
    bool          IsFormatRGBA(TextureFormat format);
    bool          IsTextureFormatCompressed(TextureFormat format);
    uint32_t      GetTextureFormatBitsPerPixel(TextureFormat format);
    // The best device-supported compressed format of the format's channel class.
    TextureFormat GetSupportedCompressionFormat(HContext context, TextureFormat format, uint32_t width, uint32_t height);

    // Forwarders of the operation table (all but Initialize).
    HContext     NewContext(const ContextParams& params);
    void         DeleteContext(HContext context);
    void         Finalize();
    uint32_t     GetWindowRefreshRate(HContext context);
    WindowResult OpenWindow(HContext context, const WindowParams& params);
    void         CloseWindow(HContext context);
    void         IconifyWindow(HContext context);
    uint32_t     GetWindowState(HContext context, WindowState state);
    uint32_t     GetDisplayDpi(HContext context);
    uint32_t     GetWidth(HContext context);
    uint32_t     GetHeight(HContext context);
    uint32_t     GetWindowWidth(HContext context);
    uint32_t     GetWindowHeight(HContext context);
    void         SetWindowSize(HContext context, uint32_t width, uint32_t height);
    void         ResizeWindow(HContext context, uint32_t width, uint32_t height);
    void         GetDefaultTextureFilters(HContext context, TextureFilter& out_min_filter, TextureFilter& out_mag_filter);
    void         BeginFrame(HContext context);
    void         Flip(HContext context);
    void         SetSwapInterval(HContext context, uint32_t swap_interval);
    void         Clear(HContext context, uint32_t flags, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha, float depth, uint32_t stencil);

    HVertexBuffer NewVertexBuffer(HContext context, uint32_t size, const void* data, BufferUsage usage);
    void          DeleteVertexBuffer(HVertexBuffer buffer);
    void          SetVertexBufferData(HVertexBuffer buffer, uint32_t size, const void* data, BufferUsage usage);
    void          SetVertexBufferSubData(HVertexBuffer buffer, uint32_t offset, uint32_t size, const void* data);
    // Empty in the OpenGL adapter: must not be called.
    void*         MapVertexBuffer(HVertexBuffer buffer);
    bool          UnmapVertexBuffer(HVertexBuffer buffer);
    uint32_t      GetMaxElementsVertices(HContext context);

    HIndexBuffer  NewIndexBuffer(HContext context, uint32_t size, const void* data, BufferUsage usage);
    void          DeleteIndexBuffer(HIndexBuffer buffer);
    void          SetIndexBufferData(HIndexBuffer buffer, uint32_t size, const void* data, BufferUsage usage);
    void          SetIndexBufferSubData(HIndexBuffer buffer, uint32_t offset, uint32_t size, const void* data);
    // Empty in the OpenGL adapter: must not be called.
    void*         MapIndexBuffer(HIndexBuffer buffer);
    bool          UnmapIndexBuffer(HIndexBuffer buffer);
    bool          IsIndexBufferFormatSupported(HContext context, IndexBufferFormat format);
    uint32_t      GetMaxElementsIndices(HContext context);

    HVertexDeclaration NewVertexDeclaration(HContext context, const VertexElement* elements, uint32_t count);
    HVertexDeclaration NewVertexDeclaration(HContext context, const VertexElement* elements, uint32_t count, uint32_t stride);
    bool               SetStreamOffset(HVertexDeclaration declaration, uint32_t stream_index, uint32_t offset);
    void               DeleteVertexDeclaration(HVertexDeclaration declaration);
    // Streams at the fixed attribute locations 0 .. count - 1.
    void               EnableVertexDeclaration(HContext context, HVertexDeclaration declaration, HVertexBuffer buffer);
    // Streams at the program's attribute locations, looked up again only when the program changed.
    void               EnableVertexDeclaration(HContext context, HVertexDeclaration declaration, HVertexBuffer buffer, HProgram program);
    void               DisableVertexDeclaration(HContext context, HVertexDeclaration declaration);
    void               HashVertexDeclaration(tnHashState32* state, HVertexDeclaration declaration);

    // first is a byte offset into the index buffer.
    void DrawElements(HContext context, PrimitiveType primitive, uint32_t first, uint32_t count, Type type, HIndexBuffer buffer);
    void Draw(HContext context, PrimitiveType primitive, uint32_t first, uint32_t count);

    HVertexProgram   NewVertexProgram(HContext context, const tnGraphicsTDF::Shader* shader);
    HFragmentProgram NewFragmentProgram(HContext context, const tnGraphicsTDF::Shader* shader);
    HProgram         NewProgram(HContext context, HVertexProgram vertex_program, HFragmentProgram fragment_program);
    void             DeleteProgram(HContext context, HProgram program);
    bool             ReloadVertexProgram(HVertexProgram program, const tnGraphicsTDF::Shader* shader);
    bool             ReloadFragmentProgram(HFragmentProgram program, const tnGraphicsTDF::Shader* shader);
    void             DeleteVertexProgram(HVertexProgram program);
    void             DeleteFragmentProgram(HFragmentProgram program);
    ShaderLanguage   GetShaderProgramLanguage(HContext context);
    void             EnableProgram(HContext context, HProgram program);
    void             DisableProgram(HContext context);
    bool             ReloadProgram(HContext context, HProgram program, HVertexProgram vertex_program, HFragmentProgram fragment_program);
    // Length of the name written; *type is (Type)-1 for a type without a Type value.
    uint32_t         GetUniformName(HProgram program, uint32_t index, char* buffer, uint32_t buffer_size, Type* type);
    uint32_t         GetUniformCount(HProgram program);
    // -1 when the program has no such active uniform.
    int32_t          GetUniformLocation(HProgram program, const char* name);
    void             SetConstantV4(HContext context, const tnVMath::Vector4* data, int32_t location);
    // Four column vectors.
    void             SetConstantM4(HContext context, const tnVMath::Vector4* data, int32_t location);
    void             SetSampler(HContext context, int32_t location, int32_t unit);

    void SetViewport(HContext context, int32_t x, int32_t y, int32_t width, int32_t height);
    void EnableState(HContext context, State state);
    void DisableState(HContext context, State state);
    void SetBlendFunc(HContext context, BlendFactor source_factor, BlendFactor destination_factor);
    void SetColorMask(HContext context, bool red, bool green, bool blue, bool alpha);
    void SetDepthMask(HContext context, bool mask);
    void SetDepthFunc(HContext context, CompareFunc func);
    void SetScissor(HContext context, int32_t x, int32_t y, int32_t width, int32_t height);
    void SetStencilMask(HContext context, uint32_t mask);
    void SetStencilFunc(HContext context, CompareFunc func, uint32_t ref, uint32_t mask);
    void SetStencilFuncSeparate(HContext context, FaceType face_type, CompareFunc func, uint32_t ref, uint32_t mask);
    void SetStencilOp(HContext context, StencilOp sfail, StencilOp dpfail, StencilOp dppass);
    void SetStencilOpSeparate(HContext context, FaceType face_type, StencilOp sfail, StencilOp dpfail, StencilOp dppass);
    void SetCullFace(HContext context, FaceType face_type);
    void SetFaceWinding(HContext context, FaceWinding face_winding);
    void SetPolygonOffset(HContext context, float factor, float units);

    HRenderTarget NewRenderTarget(HContext context, uint32_t buffer_type_flags, const TextureCreationParams creation_params[MAX_BUFFER_TYPE_COUNT], const TextureParams params[MAX_BUFFER_TYPE_COUNT]);
    void          DeleteRenderTarget(HRenderTarget render_target);
    // Null binds the window; the transient buffers of the target left are discarded.
    void          SetRenderTarget(HContext context, HRenderTarget render_target, uint32_t transient_buffer_types);
    // The colour texture for BUFFER_TYPE_COLOR_BIT, null for every other type.
    HTexture      GetRenderTargetTexture(HRenderTarget render_target, BufferType buffer_type);
    void          GetRenderTargetSize(HRenderTarget render_target, BufferType buffer_type, uint32_t& width, uint32_t& height);
    void          SetRenderTargetSize(HRenderTarget render_target, uint32_t width, uint32_t height);

    bool     IsTextureFormatSupported(HContext context, TextureFormat format);
    HTexture NewTexture(HContext context, const TextureCreationParams& params);
    // A texture with a pending upload is deleted at a later Flip.
    void     DeleteTexture(HTexture texture);
    void     SetTexture(HTexture texture, const TextureParams& params);
    // The caller keeps params.m_Data valid until the texture is no longer pending.
    void     SetTextureAsync(HTexture texture, const TextureParams& params);
    void     SetTextureParams(HTexture texture, TextureFilter min_filter, TextureFilter mag_filter, TextureWrap uwrap, TextureWrap vwrap);
    uint32_t GetTextureResourceSize(HTexture texture);
    uint16_t GetTextureWidth(HTexture texture);
    uint16_t GetTextureHeight(HTexture texture);
    uint16_t GetOriginalTextureWidth(HTexture texture);
    uint16_t GetOriginalTextureHeight(HTexture texture);
    void     EnableTexture(HContext context, uint32_t unit, HTexture texture);
    void     DisableTexture(HContext context, uint32_t unit, HTexture texture);
    uint32_t GetMaxTextureSize(HContext context);
    // TEXTURE_STATUS_UPLOAD_PENDING while any level is still being uploaded.
    uint32_t GetTextureStatusFlags(HTexture texture);

    // Reads the requested width x height of the current read frame buffer as BGRA bytes.
    void    ReadPixels(HContext context, void* buffer, uint32_t buffer_size);
    void    RunApplicationLoop(void* user_data, WindowStepMethod step_method, WindowIsRunning is_running);
    // 0 with the address of the native texture name, -2 for a null texture.
    int32_t GetTextureHandle(HTexture texture, void** out_handle);

    // The type the texture was created with; uploads never change it.
    TextureType GetTextureType(HTexture texture);
}

#endif
