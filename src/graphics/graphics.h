// The graphics device: every other subsystem reaches window, context, buffers,
// vertex declarations, shader programs, textures, render targets and render
// state only through these functions. Each forwarder calls one entry of the
// operation table of the adapter that Initialize selected; adapters fill the
// table through graphics/graphics_adapter.h.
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

    // The operations, each forwarded to its entry of the installed adapter's
    // table (all but Initialize, above).
#define TN_GRAPHICS_OP(name, ret, params, args) ret name params;
#define TN_GRAPHICS_OP_OVERLOAD(entry, name, ret, params, args) ret name params;
#define TN_GRAPHICS_OP_NO_FORWARDER(name, ret, params, args)
#include "graphics/graphics_operations.h"
}

#endif
