// Shader programs of the OpenGL adapter: compiling, linking, reloading in
// place after a trial, uniform queries and shader constants.
#include "graphics/opengl/graphics_opengl_private.h"

#include <stdlib.h>

#include "tlib/diag/log.h"

namespace tnGraphics
{
    // Logs the object's info log, when it has one, with "%s\n".
    static void LogInfoLog(tnLog::Severity severity, GLuint object, bool program)
    {
        GLint length = 0;
        if (program)
            g_GL.glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
        else
            g_GL.glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
        TN_CHECK_GL_ERROR();
        if (length <= 0)
            return;
        GLchar* log = (GLchar*)malloc((size_t)length);
        if (program)
            g_GL.glGetProgramInfoLog(object, length, 0, log);
        else
            g_GL.glGetShaderInfoLog(object, length, 0, log);
        TN_CHECK_GL_ERROR();
        log[length - 1] = 0;
        tnLog::Write(severity, LOG_DOMAIN, "%s\n", log);
        free(log);
    }

    static bool CompileSource(GLuint shader, const char* source, GLint source_length)
    {
        g_GL.glShaderSource(shader, 1, &source, &source_length);
        TN_CHECK_GL_ERROR();
        g_GL.glCompileShader(shader);
        TN_CHECK_GL_ERROR();
        GLint status = 0;
        g_GL.glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
        TN_CHECK_GL_ERROR();
        return status != 0;
    }

    static bool LinkProgram(GLuint program, GLuint vertex_program, GLuint fragment_program)
    {
        g_GL.glAttachShader(program, vertex_program);
        TN_CHECK_GL_ERROR();
        g_GL.glAttachShader(program, fragment_program);
        TN_CHECK_GL_ERROR();
        g_GL.glLinkProgram(program);
        TN_CHECK_GL_ERROR();
        GLint status = 0;
        g_GL.glGetProgramiv(program, GL_LINK_STATUS, &status);
        TN_CHECK_GL_ERROR();
        return status != 0;
    }

    GLuint CreateShader(GLenum type, const char* source, GLint source_length)
    {
        GLuint shader = g_GL.glCreateShader(type);
        TN_CHECK_GL_ERROR();
        if (CompileSource(shader, source, source_length))
            return shader;
        LogInfoLog(tnLog::LOG_SEVERITY_ERROR, shader, false);
        g_GL.glDeleteShader(shader);
        TN_CHECK_GL_ERROR();
        return 0;
    }

    bool TryCompileShader(GLuint shader, const char* source, GLint source_length)
    {
        if (CompileSource(shader, source, source_length))
            return true;
        LogInfoLog(tnLog::LOG_SEVERITY_ERROR, shader, false);
        return false;
    }

    bool TryLinkProgram(HVertexProgram vertex_program, HFragmentProgram fragment_program)
    {
        GLuint program = g_GL.glCreateProgram();
        TN_CHECK_GL_ERROR();
        const bool linked = LinkProgram(program, vertex_program, fragment_program);
        if (!linked)
            LogInfoLog(tnLog::LOG_SEVERITY_ERROR, program, true);
        g_GL.glDeleteProgram(program);
        TN_CHECK_GL_ERROR();
        return linked;
    }

    static const char* GetSource(const tnGraphicsTDF::Shader* shader, GLint* length)
    {
        *length = (GLint)shader->m_Source.m_ArrayCount;
        return shader->m_Source.m_Data ? (const char*)shader->m_Source.m_Data : "";
    }

    static GLuint NewShader(GLenum type, const tnGraphicsTDF::Shader* shader)
    {
        TN_ASSERT(shader);
        GLint length = 0;
        const char* source = GetSource(shader, &length);
        return CreateShader(type, source, length);
    }

    HVertexProgram OpenGLNewVertexProgram(HContext, const tnGraphicsTDF::Shader* shader)
    {
        return NewShader(GL_VERTEX_SHADER, shader);
    }

    HFragmentProgram OpenGLNewFragmentProgram(HContext, const tnGraphicsTDF::Shader* shader)
    {
        return NewShader(GL_FRAGMENT_SHADER, shader);
    }

    HProgram OpenGLNewProgram(HContext context, HVertexProgram vertex_program, HFragmentProgram fragment_program)
    {
        // Raised also when linking fails.
        ++context->m_ModificationVersion;
        GLuint program = g_GL.glCreateProgram();
        TN_CHECK_GL_ERROR();
        if (LinkProgram(program, vertex_program, fragment_program))
            return program;
        LogInfoLog(tnLog::LOG_SEVERITY_WARNING, program, true);
        g_GL.glDeleteProgram(program);
        TN_CHECK_GL_ERROR();
        return 0;
    }

    void OpenGLDeleteProgram(HContext, HProgram program)
    {
        g_GL.glDeleteProgram(program);
        TN_CHECK_GL_ERROR();
    }

    // Recompiles in place only when a trial compile of the new source succeeds.
    static bool ReloadShader(GLenum type, GLuint program, const tnGraphicsTDF::Shader* shader)
    {
        TN_ASSERT(program != 0);
        TN_ASSERT(shader);
        GLint length = 0;
        const char* source = GetSource(shader, &length);
        GLuint trial = g_GL.glCreateShader(type);
        TN_CHECK_GL_ERROR();
        const bool compiled = TryCompileShader(trial, source, length);
        g_GL.glDeleteShader(trial);
        TN_CHECK_GL_ERROR();
        if (!compiled)
            return false;
        CompileSource(program, source, length);
        return true;
    }

    bool OpenGLReloadVertexProgram(HVertexProgram program, const tnGraphicsTDF::Shader* shader)
    {
        return ReloadShader(GL_VERTEX_SHADER, program, shader);
    }

    bool OpenGLReloadFragmentProgram(HFragmentProgram program, const tnGraphicsTDF::Shader* shader)
    {
        return ReloadShader(GL_FRAGMENT_SHADER, program, shader);
    }

    void OpenGLDeleteVertexProgram(HVertexProgram program)
    {
        TN_ASSERT(program != 0);
        g_GL.glDeleteShader(program);
        TN_CHECK_GL_ERROR();
    }

    void OpenGLDeleteFragmentProgram(HFragmentProgram program)
    {
        TN_ASSERT(program != 0);
        g_GL.glDeleteShader(program);
        TN_CHECK_GL_ERROR();
    }

    ShaderLanguage OpenGLGetShaderProgramLanguage(HContext context)
    {
        if (!HasContextFlag(context, CONTEXT_FLAG_OPENGL_ES))
            return SHADER_LANGUAGE_GLSL;
        return HasContextFlag(context, CONTEXT_FLAG_VERSION_3) ? SHADER_LANGUAGE_GLES3 : SHADER_LANGUAGE_GLES2;
    }

    void OpenGLEnableProgram(HContext, HProgram program)
    {
        g_GL.glUseProgram(program);
        TN_CHECK_GL_ERROR();
    }

    void OpenGLDisableProgram(HContext)
    {
        g_GL.glUseProgram(0);
        TN_CHECK_GL_ERROR();
    }

    // Relinks under the same name; the modification version stays.
    bool OpenGLReloadProgram(HContext, HProgram program, HVertexProgram vertex_program, HFragmentProgram fragment_program)
    {
        if (!TryLinkProgram(vertex_program, fragment_program))
            return false;
        g_GL.glLinkProgram(program);
        TN_CHECK_GL_ERROR();
        return true;
    }

    uint32_t OpenGLGetUniformName(HProgram program, uint32_t index, char* buffer, uint32_t buffer_size, Type* type)
    {
        GLint size = 0;
        GLenum gl_type = 0;
        GLsizei length = 0;
        g_GL.glGetActiveUniform(program, index, (GLsizei)buffer_size, &length, &size, &gl_type, buffer);
        TN_CHECK_GL_ERROR();
        *type = (Type)-1;
        for (uint32_t i = 0; i <= TYPE_SAMPLER_CUBE; ++i)
        {
            if (GetOpenGLType((Type)i) == gl_type)
            {
                *type = (Type)i;
                break;
            }
        }
        return (uint32_t)length;
    }

    uint32_t OpenGLGetUniformCount(HProgram program)
    {
        GLint count = 0;
        g_GL.glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
        TN_CHECK_GL_ERROR();
        return (uint32_t)count;
    }

    int32_t OpenGLGetUniformLocation(HProgram program, const char* name)
    {
        GLint location = g_GL.glGetUniformLocation(program, name);
        if (location == -1)
            TN_CLEAR_GL_ERRORS();
        else
            TN_CHECK_GL_ERROR();
        return location;
    }

    void OpenGLSetConstantV4(HContext, const tnVMath::Vector4* data, int32_t location)
    {
        g_GL.glUniform4fv(location, 1, (const GLfloat*)data);
        TN_CHECK_GL_ERROR();
    }

    void OpenGLSetConstantM4(HContext, const tnVMath::Vector4* data, int32_t location)
    {
        g_GL.glUniformMatrix4fv(location, 1, GL_FALSE, (const GLfloat*)data);
        TN_CHECK_GL_ERROR();
    }

    void OpenGLSetSampler(HContext, int32_t location, int32_t unit)
    {
        g_GL.glUniform1i(location, unit);
        TN_CHECK_GL_ERROR();
    }
}
