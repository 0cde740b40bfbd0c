// Render commands: what the render script recorded, executed in order against
// the render context and the graphics device.
#include <string.h>
#include "render/render.h"
#include "render/render_private.h"
#include "tlib/diag/log.h"

namespace tnRender
{
    namespace
    {
        // Reads a float that was recorded as raw bits in the low half of an operand. The bits are
        // copied, not converted: 0x3F800000 gives 1.0f, where a numeric cast would give
        // 1065353216.0f. memcpy does this without breaking the aliasing rules.
        float OperandFloat(uint64_t operand)
        {
            const uint32_t bits = (uint32_t)operand;
            float value;
            memcpy(&value, &bits, sizeof(value));
            return value;
        }

        // Texture units index the context's slots: a unit past them is refused.
        bool CheckTextureUnit(uint64_t unit)
        {
            // The unit is compared as an unsigned 64-bit value, so a negative unit recorded by
            // mistake becomes a huge number and is refused as well.
            if (unit < MAX_TEXTURE_COUNT)
                return true;
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Texture unit %llu is out of range (max %d).", (unsigned long long)unit,
                         (int)MAX_TEXTURE_COUNT - 1);
            return false;
        }
    }

    // Operands that are not given are zero in all five constructors. A draw command built with one
    // operand therefore carries a null constant buffer, which Draw takes as no extra constants.
    Command::Command(CommandType type)
    : m_Type(type), m_Operands{0, 0, 0, 0}
    {
    }

    Command::Command(CommandType type, uint64_t op0)
    : m_Type(type), m_Operands{op0, 0, 0, 0}
    {
    }

    Command::Command(CommandType type, uint64_t op0, uint64_t op1)
    : m_Type(type), m_Operands{op0, op1, 0, 0}
    {
    }

    Command::Command(CommandType type, uint64_t op0, uint64_t op1, uint64_t op2)
    : m_Type(type), m_Operands{op0, op1, op2, 0}
    {
    }

    Command::Command(CommandType type, uint64_t op0, uint64_t op1, uint64_t op2, uint64_t op3)
    : m_Type(type), m_Operands{op0, op1, op2, op3}
    {
    }

    // Runs the commands strictly in order. Textures, the material and the device state set by one
    // command stay in force for the draws after it. A command that fails is logged or ignored and
    // the next one still runs. A list holding view or projection commands can be run only once,
    // because those free their matrix.
    void ParseCommands(RenderContext* render_context, const Command* commands, uint32_t command_count)
    {
        tnGraphics::HContext graphics_context = render_context->m_GraphicsContext;
        for (uint32_t i = 0; i < command_count; ++i)
        {
            const Command& c = commands[i];
            const uint64_t* op = c.m_Operands;
            switch (c.m_Type)
            {
            case COMMAND_TYPE_ENABLE_STATE:
                tnGraphics::EnableState(graphics_context, (tnGraphics::State)op[0]);
                break;
            case COMMAND_TYPE_DISABLE_STATE:
                tnGraphics::DisableState(graphics_context, (tnGraphics::State)op[0]);
                break;
            case COMMAND_TYPE_ENABLE_TEXTURE:
                // Only the slot in the context changes here. Draw reads the slots for each object
                // and binds the textures then, a set slot winning over the object's own texture.
                if (CheckTextureUnit(op[0]))
                    render_context->m_Textures[op[0]] = (tnGraphics::HTexture)op[1];
                break;
            case COMMAND_TYPE_DISABLE_TEXTURE:
                if (CheckTextureUnit(op[0]))
                    render_context->m_Textures[op[0]] = 0;
                break;
            case COMMAND_TYPE_SET_RENDER_TARGET:
                tnGraphics::SetRenderTarget(graphics_context, (tnGraphics::HRenderTarget)op[0], (uint32_t)op[1]);
                break;
            case COMMAND_TYPE_CLEAR:
            {
                const uint32_t flags = (uint32_t)op[0];
                const uint32_t color = (uint32_t)op[1];
                // The colour is packed with its first component in the lowest byte: 0xFF0000FF is
                // passed on as 255, 0, 0, 255. The third operand holds float bits, not a whole
                // number.
                tnGraphics::Clear(graphics_context, flags, color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF, (color >> 24) & 0xFF,
                                  OperandFloat(op[2]), (uint32_t)op[3]);
                // Lets ApplyStencilTest skip the first stencil clear an object asks for. The flag
                // follows the latest clear command, so one without the stencil bit resets it.
                render_context->m_StencilBufferCleared = (flags & tnGraphics::BUFFER_TYPE_STENCIL_BIT) != 0;
                break;
            }
            case COMMAND_TYPE_SET_VIEWPORT:
                // The narrowing casts restore negative values: -10 recorded as 0xFFFFFFFFFFFFFFF6
                // comes back as -10.
                tnGraphics::SetViewport(graphics_context, (int32_t)op[0], (int32_t)op[1], (int32_t)op[2], (int32_t)op[3]);
                break;
            case COMMAND_TYPE_SET_VIEW:
            {
                // The command owns this matrix, which must come from new. It is freed right after
                // use, so SetViewMatrix must not hold on to the reference.
                tnVMath::Matrix4* matrix = (tnVMath::Matrix4*)op[0];
                SetViewMatrix(render_context, *matrix);
                delete matrix;
                break;
            }
            case COMMAND_TYPE_SET_PROJECTION:
            {
                // Same ownership as for the view matrix: used once, then freed.
                tnVMath::Matrix4* matrix = (tnVMath::Matrix4*)op[0];
                SetProjectionMatrix(render_context, *matrix);
                delete matrix;
                break;
            }
            case COMMAND_TYPE_SET_BLEND_FUNC:
                tnGraphics::SetBlendFunc(graphics_context, (tnGraphics::BlendFactor)op[0], (tnGraphics::BlendFactor)op[1]);
                break;
            case COMMAND_TYPE_SET_COLOR_MASK:
                tnGraphics::SetColorMask(graphics_context, op[0] != 0, op[1] != 0, op[2] != 0, op[3] != 0);
                break;
            case COMMAND_TYPE_SET_DEPTH_MASK:
                tnGraphics::SetDepthMask(graphics_context, op[0] != 0);
                break;
            case COMMAND_TYPE_SET_DEPTH_FUNC:
                tnGraphics::SetDepthFunc(graphics_context, (tnGraphics::CompareFunc)op[0]);
                break;
            case COMMAND_TYPE_SET_STENCIL_MASK:
                tnGraphics::SetStencilMask(graphics_context, (uint32_t)op[0]);
                break;
            case COMMAND_TYPE_SET_STENCIL_FUNC:
                tnGraphics::SetStencilFunc(graphics_context, (tnGraphics::CompareFunc)op[0], (uint32_t)op[1], (uint32_t)op[2]);
                break;
            case COMMAND_TYPE_SET_STENCIL_OP:
                tnGraphics::SetStencilOp(graphics_context, (tnGraphics::StencilOp)op[0], (tnGraphics::StencilOp)op[1], (tnGraphics::StencilOp)op[2]);
                break;
            case COMMAND_TYPE_SET_CULL_FACE:
                tnGraphics::SetCullFace(graphics_context, (tnGraphics::FaceType)op[0]);
                break;
            case COMMAND_TYPE_SET_POLYGON_OFFSET:
                tnGraphics::SetPolygonOffset(graphics_context, OperandFloat(op[0]), OperandFloat(op[1]));
                break;
            case COMMAND_TYPE_DRAW:
                // Unlike the matrices, the predicate and the constant buffer are not freed here,
                // and either may be null. The result of the draw is dropped, so a failed draw does
                // not stop the list.
                DrawRenderList(render_context, (Predicate*)op[0], (NamedConstantBuffer*)op[1]);
                break;
            case COMMAND_TYPE_DRAW_DEBUG3D:
                DrawDebug3d(render_context);
                break;
            case COMMAND_TYPE_DRAW_DEBUG2D:
                DrawDebug2d(render_context);
                break;
            case COMMAND_TYPE_ENABLE_MATERIAL:
                // While this is set, Draw uses its program for every object in place of the
                // object's own material. It lasts until a disable command or another enable
                // command.
                render_context->m_Material = (Material*)op[0];
                break;
            case COMMAND_TYPE_DISABLE_MATERIAL:
                render_context->m_Material = 0;
                break;
            default:
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "No such render command (%d).", (int)c.m_Type);
                break;
            }
        }
    }
}
