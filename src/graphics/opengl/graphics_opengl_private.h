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
#include "graphics/graphics_adapter.h"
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

    // The adapter's operations: OpenGL<entry> for every entry of the table
    // but the buffer mappings it does not offer.
#define TN_GRAPHICS_OP(name, ret, params, args) ret OpenGL##name params;
#define TN_GRAPHICS_OP_OPTIONAL(name, ret, params, args)
#include "graphics/graphics_operations.h"

    // Compiles a shader of the kind; 0 with the info log logged on failure.
    GLuint           CreateShader(GLenum type, const char* source, GLint source_length);
    bool             TryCompileShader(GLuint shader, const char* source, GLint source_length);
    bool             TryLinkProgram(HVertexProgram vertex_program, HFragmentProgram fragment_program);

    // For tests: how often the adapter's support test ran.
    uint32_t GetOpenGLSupportTestCount();
}

#endif
