// What the files of the OpenGL adapter share: the context record, the
// resolved entry points, the device object records, error checking and every
// adapter operation, so that each area lives in its own file.
#ifndef TN_GRAPHICS_OPENGL_PRIVATE_H
#define TN_GRAPHICS_OPENGL_PRIVATE_H

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <stdint.h>

#include "graphics/graphics.h"
#include "tlib/thread/mutex.h"

namespace tnGraphics
{
    static const char* const LOG_DOMAIN = "GRAPHICS";

    // Bits of Context::m_Flags.
    enum ContextFlag
    {
        CONTEXT_FLAG_RENDER_TARGET_BOUND  = 0x01,
        CONTEXT_FLAG_PACKED_DEPTH_STENCIL = 0x02,
        CONTEXT_FLAG_WINDOW_OPEN          = 0x04,
        CONTEXT_FLAG_VERIFY_GRAPHICS_CALLS = 0x08,
        CONTEXT_FLAG_RENDERDOC_SUPPORT    = 0x10,
        CONTEXT_FLAG_VERSION_3            = 0x20, // OpenGL 3 or OpenGL ES 3 level
        CONTEXT_FLAG_OPENGL_ES            = 0x40,
    };

    // The one context of the adapter, reachable through g_Context.
    struct Context
    {
        // Guards the asynchronous-upload slots and records.
        tnMutex::Mutex        m_AsyncMutex;
        WindowResizeCallback  m_WindowResizeCallback;
        void*                 m_WindowResizeCallbackUserData;
        WindowCloseCallback   m_WindowCloseCallback;
        void*                 m_WindowCloseCallbackUserData;
        WindowFocusCallback   m_WindowFocusCallback;
        void*                 m_WindowFocusCallbackUserData;
        WindowIconifyCallback m_WindowIconifyCallback;
        void*                 m_WindowIconifyCallbackUserData;
        uint32_t              m_Width;        // requested
        uint32_t              m_Height;
        uint32_t              m_WindowWidth;  // as the windowing library reports it
        uint32_t              m_WindowHeight;
        uint32_t              m_Dpi;
        uint32_t              m_MaxTextureSize;
        TextureFilter         m_DefaultTextureMinFilter;
        TextureFilter         m_DefaultTextureMagFilter;
        uint32_t              m_MaxElementsVertices; // never below 65536
        uint32_t              m_MaxElementsIndices;
        // Raised by every NewProgram: vertex declarations look their locations up again.
        uint32_t              m_ModificationVersion;
        uint32_t              m_IndexBufferFormatSupport; // bit n: IndexBufferFormat n
        uint64_t              m_TextureFormatSupport;     // bit n: TextureFormat n
        uint32_t              m_DepthBufferBits;
        // BufferType flags of the render target bound now, discarded when it is left.
        uint32_t              m_FrameBufferInvalidateBits;
        // ContextFlag bits; read from the upload worker too, so only through the helpers below.
        uint8_t               m_Flags;
    };

    extern Context* g_Context;

    inline bool HasContextFlag(const Context* context, uint8_t flag)
    {
        return (__atomic_load_n(&context->m_Flags, __ATOMIC_RELAXED) & flag) != 0;
    }
    inline void SetContextFlag(Context* context, uint8_t flag, bool value)
    {
        if (value)
            __atomic_fetch_or(&context->m_Flags, flag, __ATOMIC_RELAXED);
        else
            __atomic_fetch_and(&context->m_Flags, (uint8_t)~flag, __ATOMIC_RELAXED);
    }

    // Entry points resolved by name at OpenWindow, in the order they are looked up.
    // They stay valid after the window closes.
#define TN_GL_ENTRY_POINTS(X) \
    X(PFNGLGENPROGRAMSARBPROC, glGenPrograms) \
    X(PFNGLBINDPROGRAMARBPROC, glBindProgram) \
    X(PFNGLDELETEPROGRAMSARBPROC, glDeletePrograms) \
    X(PFNGLPROGRAMSTRINGARBPROC, glProgramString) \
    X(PFNGLPROGRAMLOCALPARAMETER4FARBPROC, glProgramLocalParameter4f) \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray) \
    X(PFNGLDISABLEVERTEXATTRIBARRAYPROC, glDisableVertexAttribArray) \
    X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer) \
    X(PFNGLCOMPRESSEDTEXIMAGE2DPROC, glCompressedTexImage2D) \
    X(PFNGLCOMPRESSEDTEXSUBIMAGE2DPROC, glCompressedTexSubImage2D) \
    X(PFNGLGENBUFFERSPROC, glGenBuffers) \
    X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers) \
    X(PFNGLBINDBUFFERPROC, glBindBuffer) \
    X(PFNGLBUFFERDATAPROC, glBufferData) \
    X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers) \
    X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer) \
    X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage) \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D) \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer) \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers) \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer) \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers) \
    X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers) \
    X(PFNGLBUFFERSUBDATAPROC, glBufferSubData) \
    X(PFNGLMAPBUFFERPROC, glMapBuffer) \
    X(PFNGLUNMAPBUFFERPROC, glUnmapBuffer) \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture) \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus) \
    X(PFNGLGETATTRIBLOCATIONPROC, glGetAttribLocation) \
    X(PFNGLCREATESHADERPROC, glCreateShader) \
    X(PFNGLSHADERSOURCEPROC, glShaderSource) \
    X(PFNGLCOMPILESHADERPROC, glCompileShader) \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv) \
    X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog) \
    X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog) \
    X(PFNGLDELETESHADERPROC, glDeleteShader) \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram) \
    X(PFNGLATTACHSHADERPROC, glAttachShader) \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram) \
    X(PFNGLDELETEPROGRAMPROC, glDeleteProgram) \
    X(PFNGLUSEPROGRAMPROC, glUseProgram) \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv) \
    X(PFNGLGETACTIVEUNIFORMPROC, glGetActiveUniform) \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation) \
    X(PFNGLUNIFORM4FVPROC, glUniform4fv) \
    X(PFNGLUNIFORMMATRIX4FVPROC, glUniformMatrix4fv) \
    X(PFNGLUNIFORM1IPROC, glUniform1i) \
    X(PFNGLSTENCILOPSEPARATEPROC, glStencilOpSeparate) \
    X(PFNGLSTENCILFUNCSEPARATEPROC, glStencilFuncSeparate) \
    X(PFNGLGETSTRINGIPROC, glGetStringi) \
    X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays) \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)

    // Looked up after the list above; the upload worker waits on fences with them.
#define TN_GL_SYNC_ENTRY_POINTS(X) \
    X(PFNGLFENCESYNCPROC, glFenceSync) \
    X(PFNGLCLIENTWAITSYNCPROC, glClientWaitSync) \
    X(PFNGLDELETESYNCPROC, glDeleteSync)

    struct GLEntryPoints
    {
#define TN_GL_ENTRY_POINT_MEMBER(type, name) type name;
        TN_GL_ENTRY_POINTS(TN_GL_ENTRY_POINT_MEMBER)
        TN_GL_SYNC_ENTRY_POINTS(TN_GL_ENTRY_POINT_MEMBER)
#undef TN_GL_ENTRY_POINT_MEMBER
        // Discards frame-buffer attachments; null when the device has none. Kept across windows.
        PFNGLINVALIDATEFRAMEBUFFERPROC glDiscardFramebuffer;
    };

    // Every OpenGL call of the adapter outside OpenGL 1.x goes through these.
    extern GLEntryPoints g_GL;

    // Logs a pending OpenGL error as "<qualified operation>(<line>): gl error <n>: <text>".
    // 'function' is the compiler's full function signature.
    void CheckGLError(const char* function, int line);
    // Reads and drops every pending OpenGL error (after an expected miss).
    void ClearGLErrors();

    // After each OpenGL call: reads the error only in verify mode.
#define TN_CHECK_GL_ERROR() \
    do { \
        if (::tnGraphics::g_Context && ::tnGraphics::HasContextFlag(::tnGraphics::g_Context, ::tnGraphics::CONTEXT_FLAG_VERIFY_GRAPHICS_CALLS)) \
            ::tnGraphics::CheckGLError(__PRETTY_FUNCTION__, __LINE__); \
    } while (0)

    // Drains pending errors after an expected miss, in verify mode only.
#define TN_CLEAR_GL_ERRORS() \
    do { \
        if (::tnGraphics::g_Context && ::tnGraphics::HasContextFlag(::tnGraphics::g_Context, ::tnGraphics::CONTEXT_FLAG_VERIFY_GRAPHICS_CALLS)) \
            ::tnGraphics::ClearGLErrors(); \
    } while (0)

    // Extension checks over the blank-separated extension list.
    bool  IsExtensionSupported(const char* name, const char* extensions);
    void* GetExtensionProcAddress(const char* base_name, const char* extension_name, const char* fallback_name, const char* extensions);
    // The compressed texture formats (bits of TextureFormat) that the extension list announces.
    uint64_t GetExtensionTextureFormats(const char* extensions);

    static const uint32_t MAX_VERTEX_STREAM_COUNT = 8;

    struct VertexDeclaration
    {
        struct Stream
        {
            const char* m_Name;
            uint16_t    m_LogicalIndex;  // the element's position
            int16_t     m_PhysicalIndex; // attribute location, -1 when unbound
            uint16_t    m_Size;
            uint16_t    m_Offset;
            Type        m_Type;
            bool        m_Normalize;
        };

        Stream   m_Streams[MAX_VERTEX_STREAM_COUNT];
        uint16_t m_StreamCount;
        uint16_t m_Stride;
        HProgram m_BoundForProgram;
        uint32_t m_ModificationVersion; // the context's program version at the lookup
    };

    struct Texture
    {
        TextureType   m_Type;
        GLuint        m_Texture;
        uint32_t      m_DataSize; // bytes of level 0, one face
        uint16_t      m_Width;
        uint16_t      m_Height;
        uint16_t      m_OriginalWidth;
        uint16_t      m_OriginalHeight;
        uint16_t      m_MipMapCount;
        // Bit n while an upload of level n is queued or running; atomic operations only.
        uint16_t      m_DataState;
        TextureParams m_Params;
    };

    struct RenderTarget
    {
        // Colour, depth and stencil, without data.
        TextureParams m_BufferTextureParams[MAX_BUFFER_TYPE_COUNT];
        HTexture      m_ColorBufferTexture;
        GLuint        m_DepthBuffer;
        GLuint        m_StencilBuffer;
        GLuint        m_DepthStencilBuffer;
        GLuint        m_Id;
        uint32_t      m_BufferTypeFlags;
        uint32_t      m_DepthBufferBits;
    };

    // 0 colour, 1 depth, 2 stencil, -1 otherwise.
    int32_t GetBufferTypeIndex(BufferType buffer_type);
    // Logs an incomplete frame buffer's status as "gl error %d: %s".
    void    LogFrameBufferError(GLenum status);

    // OpenGL values of the interface enumerations.
    GLenum GetOpenGLType(Type type);
    GLenum GetOpenGLTextureTarget(TextureType type);
    // GL_UNPACK_ALIGNMENT that SetTexture uses for a level of that format and width.
    GLint  GetUnpackAlignment(TextureFormat format, uint32_t width);

    // The upload worker.
    void AsyncInitialize();
    void AsyncFinalize();
    bool IsAsyncSupported();

    struct Job
    {
        void* m_Context;
        void (*m_Func)(void* context);
        void (*m_FuncComplete)(void* context); // may be null
    };

    // Queues the job on the worker, or runs it at once without one.
    void JobQueuePush(const Job& job);
    // Deletes (force) or hands the worker the textures whose deletion waited.
    void PostDeleteTextures(bool force);
    bool ValidateAsyncJobProcessing(HContext context);
    void OpenGLDoSetTextureAsync(void* slot);
    void OpenGLDoDeleteTexture(void* texture);
    // For tests: the capacity of the upload slot pool and the textures waiting for deletion.
    uint32_t GetAsyncSlotCapacity();
    uint32_t GetPostDeleteCount();

    // The adapter's operations.
    HContext     OpenGLNewContext(const ContextParams& params);
    void         OpenGLDeleteContext(HContext context);
    bool         OpenGLInitialize();
    void         OpenGLFinalize();
    uint32_t     OpenGLGetWindowRefreshRate(HContext context);
    WindowResult OpenGLOpenWindow(HContext context, const WindowParams& params);
    void         OpenGLCloseWindow(HContext context);
    void         OpenGLIconifyWindow(HContext context);
    uint32_t     OpenGLGetWindowState(HContext context, WindowState state);
    uint32_t     OpenGLGetDisplayDpi(HContext context);
    uint32_t     OpenGLGetWidth(HContext context);
    uint32_t     OpenGLGetHeight(HContext context);
    uint32_t     OpenGLGetWindowWidth(HContext context);
    uint32_t     OpenGLGetWindowHeight(HContext context);
    void         OpenGLSetWindowSize(HContext context, uint32_t width, uint32_t height);
    void         OpenGLResizeWindow(HContext context, uint32_t width, uint32_t height);
    void         OpenGLGetDefaultTextureFilters(HContext context, TextureFilter& out_min_filter, TextureFilter& out_mag_filter);
    void         OpenGLBeginFrame(HContext context);
    void         OpenGLFlip(HContext context);
    void         OpenGLSetSwapInterval(HContext context, uint32_t swap_interval);
    uint32_t     OpenGLGetMaxElementsVertices(HContext context);
    uint32_t     OpenGLGetMaxElementsIndices(HContext context);
    bool         OpenGLIsIndexBufferFormatSupported(HContext context, IndexBufferFormat format);
    uint32_t     OpenGLGetMaxTextureSize(HContext context);
    void         OpenGLReadPixels(HContext context, void* buffer, uint32_t buffer_size);
    void         OpenGLRunApplicationLoop(void* user_data, WindowStepMethod step_method, WindowIsRunning is_running);

    void          OpenGLClear(HContext context, uint32_t flags, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha, float depth, uint32_t stencil);
    HVertexBuffer OpenGLNewVertexBuffer(HContext context, uint32_t size, const void* data, BufferUsage usage);
    void          OpenGLDeleteVertexBuffer(HVertexBuffer buffer);
    void          OpenGLSetVertexBufferData(HVertexBuffer buffer, uint32_t size, const void* data, BufferUsage usage);
    void          OpenGLSetVertexBufferSubData(HVertexBuffer buffer, uint32_t offset, uint32_t size, const void* data);
    HIndexBuffer  OpenGLNewIndexBuffer(HContext context, uint32_t size, const void* data, BufferUsage usage);
    void          OpenGLDeleteIndexBuffer(HIndexBuffer buffer);
    void          OpenGLSetIndexBufferData(HIndexBuffer buffer, uint32_t size, const void* data, BufferUsage usage);
    void          OpenGLSetIndexBufferSubData(HIndexBuffer buffer, uint32_t offset, uint32_t size, const void* data);
    HVertexDeclaration OpenGLNewVertexDeclaration(HContext context, const VertexElement* elements, uint32_t count);
    HVertexDeclaration OpenGLNewVertexDeclarationStride(HContext context, const VertexElement* elements, uint32_t count, uint32_t stride);
    bool          OpenGLSetStreamOffset(HVertexDeclaration declaration, uint32_t stream_index, uint32_t offset);
    void          OpenGLDeleteVertexDeclaration(HVertexDeclaration declaration);
    void          OpenGLEnableVertexDeclaration(HContext context, HVertexDeclaration declaration, HVertexBuffer buffer);
    void          OpenGLEnableVertexDeclarationProgram(HContext context, HVertexDeclaration declaration, HVertexBuffer buffer, HProgram program);
    void          OpenGLDisableVertexDeclaration(HContext context, HVertexDeclaration declaration);
    void          OpenGLHashVertexDeclaration(tnHashState32* state, HVertexDeclaration declaration);
    void          OpenGLDrawElements(HContext context, PrimitiveType primitive, uint32_t first, uint32_t count, Type type, HIndexBuffer buffer);
    void          OpenGLDraw(HContext context, PrimitiveType primitive, uint32_t first, uint32_t count);
    void          OpenGLSetViewport(HContext context, int32_t x, int32_t y, int32_t width, int32_t height);
    void          OpenGLEnableState(HContext context, State state);
    void          OpenGLDisableState(HContext context, State state);
    void          OpenGLSetBlendFunc(HContext context, BlendFactor source_factor, BlendFactor destination_factor);
    void          OpenGLSetColorMask(HContext context, bool red, bool green, bool blue, bool alpha);
    void          OpenGLSetDepthMask(HContext context, bool mask);
    void          OpenGLSetDepthFunc(HContext context, CompareFunc func);
    void          OpenGLSetScissor(HContext context, int32_t x, int32_t y, int32_t width, int32_t height);
    void          OpenGLSetStencilMask(HContext context, uint32_t mask);
    void          OpenGLSetStencilFunc(HContext context, CompareFunc func, uint32_t ref, uint32_t mask);
    void          OpenGLSetStencilFuncSeparate(HContext context, FaceType face_type, CompareFunc func, uint32_t ref, uint32_t mask);
    void          OpenGLSetStencilOp(HContext context, StencilOp sfail, StencilOp dpfail, StencilOp dppass);
    void          OpenGLSetStencilOpSeparate(HContext context, FaceType face_type, StencilOp sfail, StencilOp dpfail, StencilOp dppass);
    void          OpenGLSetCullFace(HContext context, FaceType face_type);
    void          OpenGLSetFaceWinding(HContext context, FaceWinding face_winding);
    void          OpenGLSetPolygonOffset(HContext context, float factor, float units);

    HVertexProgram   OpenGLNewVertexProgram(HContext context, const tnGraphicsTDF::Shader* shader);
    HFragmentProgram OpenGLNewFragmentProgram(HContext context, const tnGraphicsTDF::Shader* shader);
    HProgram         OpenGLNewProgram(HContext context, HVertexProgram vertex_program, HFragmentProgram fragment_program);
    void             OpenGLDeleteProgram(HContext context, HProgram program);
    bool             OpenGLReloadVertexProgram(HVertexProgram program, const tnGraphicsTDF::Shader* shader);
    bool             OpenGLReloadFragmentProgram(HFragmentProgram program, const tnGraphicsTDF::Shader* shader);
    void             OpenGLDeleteVertexProgram(HVertexProgram program);
    void             OpenGLDeleteFragmentProgram(HFragmentProgram program);
    ShaderLanguage   OpenGLGetShaderProgramLanguage(HContext context);
    void             OpenGLEnableProgram(HContext context, HProgram program);
    void             OpenGLDisableProgram(HContext context);
    bool             OpenGLReloadProgram(HContext context, HProgram program, HVertexProgram vertex_program, HFragmentProgram fragment_program);
    uint32_t         OpenGLGetUniformName(HProgram program, uint32_t index, char* buffer, uint32_t buffer_size, Type* type);
    uint32_t         OpenGLGetUniformCount(HProgram program);
    int32_t          OpenGLGetUniformLocation(HProgram program, const char* name);
    void             OpenGLSetConstantV4(HContext context, const tnVMath::Vector4* data, int32_t location);
    void             OpenGLSetConstantM4(HContext context, const tnVMath::Vector4* data, int32_t location);
    void             OpenGLSetSampler(HContext context, int32_t location, int32_t unit);
    // Compiles a shader of the kind; 0 with the info log logged on failure.
    GLuint           CreateShader(GLenum type, const char* source, GLint source_length);
    bool             TryCompileShader(GLuint shader, const char* source, GLint source_length);
    bool             TryLinkProgram(HVertexProgram vertex_program, HFragmentProgram fragment_program);

    HRenderTarget OpenGLNewRenderTarget(HContext context, uint32_t buffer_type_flags, const TextureCreationParams creation_params[MAX_BUFFER_TYPE_COUNT], const TextureParams params[MAX_BUFFER_TYPE_COUNT]);
    void          OpenGLDeleteRenderTarget(HRenderTarget render_target);
    void          OpenGLSetRenderTarget(HContext context, HRenderTarget render_target, uint32_t transient_buffer_types);
    HTexture      OpenGLGetRenderTargetTexture(HRenderTarget render_target, BufferType buffer_type);
    void          OpenGLGetRenderTargetSize(HRenderTarget render_target, BufferType buffer_type, uint32_t& width, uint32_t& height);
    void          OpenGLSetRenderTargetSize(HRenderTarget render_target, uint32_t width, uint32_t height);

    bool     OpenGLIsTextureFormatSupported(HContext context, TextureFormat format);
    HTexture OpenGLNewTexture(HContext context, const TextureCreationParams& params);
    void     OpenGLDeleteTexture(HTexture texture);
    void     OpenGLSetTexture(HTexture texture, const TextureParams& params);
    void     OpenGLSetTextureAsync(HTexture texture, const TextureParams& params);
    void     OpenGLSetTextureParams(HTexture texture, TextureFilter min_filter, TextureFilter mag_filter, TextureWrap uwrap, TextureWrap vwrap);
    uint32_t OpenGLGetTextureResourceSize(HTexture texture);
    uint16_t OpenGLGetTextureWidth(HTexture texture);
    uint16_t OpenGLGetTextureHeight(HTexture texture);
    uint16_t OpenGLGetOriginalTextureWidth(HTexture texture);
    uint16_t OpenGLGetOriginalTextureHeight(HTexture texture);
    void     OpenGLEnableTexture(HContext context, uint32_t unit, HTexture texture);
    void     OpenGLDisableTexture(HContext context, uint32_t unit, HTexture texture);
    uint32_t OpenGLGetTextureStatusFlags(HTexture texture);
    int32_t  OpenGLGetTextureHandle(HTexture texture, void** out_handle);
    TextureType OpenGLGetTextureType(HTexture texture);

    // For tests: how often the adapter's support test ran.
    uint32_t GetOpenGLSupportTestCount();
}

#endif
