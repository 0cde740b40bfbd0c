// The render context, render objects and their per-object constants.
#include "render/render.h"

#include <string.h>
#include "render/render_private.h"
#include "script/script.h"
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"

namespace tnRender
{
    // Creates and destroys the context that holds the graphics, script, debug and text state, and
    // keeps the bounded list of render object pointers gathered for drawing. NewRenderContext must
    // come first, since the other context functions work on what it sets up. AddToRender then
    // collects objects until ClearRenderObjects empties the list for reuse. The view and
    // projection setters share one cached product. Per-object constants live in fixed slots inside
    // each render object, where a location of -1 marks a slot as free.
    const char* LOG_DOMAIN = "RENDER";

    // The extern declaration in render.h gives this constant external linkage; a namespace-scope
    // const would otherwise be private to this source file.
    const uint64_t TEXTURE_SIZE_RECIP = tnHashString64("texture_size_recip");

    RenderContextParams::RenderContextParams()
    {
        // Pointers become null and capacities 0, so a caller has to set m_MaxRenderObjects and the
        // other limits it needs; only the command buffer size gets a usable default.
        memset((void*)this, 0, sizeof(*this));
        m_CommandBufferSize = 1024;
    }

    Constant::Constant()
    : m_Value(), m_NameHash(0), m_Type(CONSTANT_TYPE_USER), m_Location(-1)
    {
    }

    Constant::Constant(uint64_t name_hash, int32_t location)
    : m_Value(), m_NameHash(name_hash), m_Type(CONSTANT_TYPE_USER), m_Location(location)
    {
    }

    StencilTestParams::StencilTestParams()
    {
        Init();
    }

    void StencilTestParams::Init()
    {
        m_FrontFace.m_Func = tnGraphics::COMPARE_FUNC_ALWAYS;
        m_FrontFace.m_OpSFail = tnGraphics::STENCIL_OP_KEEP;
        m_FrontFace.m_OpDPFail = tnGraphics::STENCIL_OP_KEEP;
        m_FrontFace.m_OpDPPass = tnGraphics::STENCIL_OP_KEEP;
        // Copies the front face, so it has to follow the four assignments above.
        m_BackFace = m_FrontFace;
        m_Ref = 0;
        m_RefMask = 0xFF;
        m_BufferMask = 0xFF;
        // Four bits, one per channel: 0xF is binary 1111, which writes red, green, blue and alpha.
        m_ColorBufferMask = 0xF;
        m_ClearBuffer = 0;
        m_SeparateFaceStates = 0;
    }

    RenderObject::RenderObject()
    {
        Init();
    }

    void RenderObject::Init()
    {
        // The stencil params' own defaults do not survive: zero is the reset state.
        memset((void*)this, 0, sizeof(*this));
        // The memset left all-zero matrices, which would collapse every vertex to the origin.
        m_WorldTransform = tnVMath::Matrix4::identity();
        m_TextureTransform = tnVMath::Matrix4::identity();
        // Zero does not mean free. Without this loop all 16 slots would look taken by name hash 0,
        // and EnableRenderObjectConstant would find no room for a new name.
        for (uint32_t i = 0; i < MAX_CONSTANT_COUNT; ++i)
            m_Constants[i].m_Location = -1;
    }

    RenderContext* NewRenderContext(tnGraphics::HContext graphics_context, const RenderContextParams& params)
    {
        RenderContext* context = new RenderContext();
        for (uint32_t i = 0; i < DEBUG_BUFFER_COUNT; ++i)
            context->m_DebugRenderer.m_Buffers[i].m_RenderObject.Init();

        context->m_RenderObjects.SetCapacity(params.m_MaxRenderObjects);
        context->m_GraphicsContext = graphics_context;
        context->m_SystemFontMap = params.m_SystemFontMap;
        context->m_Material = 0;

        context->m_View = tnVMath::Matrix4::identity();
        context->m_Projection = tnVMath::Matrix4::identity();
        // The projection stands on the left, so a vector multiplied by the product goes through
        // the view first. Both setters keep this order.
        context->m_ViewProj = context->m_Projection * context->m_View;

        context->m_ScriptContext = params.m_ScriptContext;
        InitializeRenderScriptContext(context->m_RenderScriptContext, params.m_ScriptContext, params.m_CommandBufferSize);
        // The script world is optional: without a script context it stays null, which
        // DeleteRenderContext checks before destroying it.
        context->m_ScriptWorld = params.m_ScriptContext ? tnScript::CreateScriptWorld(params.m_ScriptContext) : 0;

        context->m_DebugRenderer.m_RenderContext = 0;
        // Both shader descriptions must be present with non-zero sizes; if one of the four values
        // is missing, the debug renderer is not initialised.
        if (params.m_VertexShaderDesc && params.m_VertexShaderDescSize && params.m_FragmentShaderDesc && params.m_FragmentShaderDescSize)
        {
            InitializeDebugRenderer(context, params.m_MaxDebugVertexCount, params.m_VertexShaderDesc, params.m_VertexShaderDescSize,
                                    params.m_FragmentShaderDesc, params.m_FragmentShaderDescSize);
        }

        for (uint32_t i = 0; i < MAX_TEXTURE_COUNT; ++i)
            context->m_Textures[i] = 0;
        InitializeTextContext(context, params.m_MaxCharacters);

        context->m_OutOfResources = 0;
        context->m_StencilBufferCleared = 0;
        // Capacity 255 gives the indices 0 to 254, keeping 255 free to mean "no dispatch" in the
        // entry's 8-bit field.
        context->m_RenderListDispatch.SetCapacity(RENDER_LIST_NO_DISPATCH);

        tnMessage::Result r = tnMessage::NewSocket("@render", &context->m_Socket);
        TN_ASSERT(r == tnMessage::RESULT_OK);
        return context;
    }

    // Releases what NewRenderContext set up, with the context itself last because the earlier
    // steps still read its members. The script context, the graphics context, the system font map
    // and the listed render objects are not deleted here.
    Result DeleteRenderContext(RenderContext* render_context)
    {
        if (render_context == 0)
            return RESULT_INVALID_CONTEXT;
        FinalizeRenderScriptContext(render_context->m_RenderScriptContext);
        if (render_context->m_ScriptWorld)
            tnScript::DestroyScriptWorld(render_context->m_ScriptWorld);
        FinalizeDebugRenderer(render_context);
        FinalizeTextContext(render_context);
        tnMessage::DeleteSocket(render_context->m_Socket);
        delete render_context;
        return RESULT_OK;
    }

    tnGraphics::HContext GetGraphicsContext(RenderContext* render_context)
    {
        return render_context->m_GraphicsContext;
    }

    tnScript::Context* GetScriptContext(RenderContext* render_context)
    {
        return render_context->m_ScriptContext;
    }

    void SetSystemFontMap(RenderContext* render_context, FontMap* font_map)
    {
        render_context->m_SystemFontMap = font_map;
    }

    void SetViewMatrix(RenderContext* render_context, const tnVMath::Matrix4& view)
    {
        render_context->m_View = view;
        // Refreshed in both setters, so view and projection may be set in either order and the
        // cached product matches the latest pair.
        render_context->m_ViewProj = render_context->m_Projection * view;
    }

    void SetProjectionMatrix(RenderContext* render_context, const tnVMath::Matrix4& projection)
    {
        render_context->m_Projection = projection;
        render_context->m_ViewProj = projection * render_context->m_View;
    }

    // The reference points into the context: its contents change with the next view or projection
    // set, and it dies with the context.
    const tnVMath::Matrix4& GetViewProjectionMatrix(RenderContext* render_context)
    {
        return render_context->m_ViewProj;
    }

    Result AddToRender(RenderContext* render_context, RenderObject* render_object)
    {
        if (render_context == 0)
            return RESULT_INVALID_CONTEXT;
        if (render_context->m_RenderObjects.Full())
        {
            // The flag limits the warning to the first refusal, while each refused call still
            // returns the error. ClearRenderObjects leaves the flag set.
            if (!render_context->m_OutOfResources)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Renderer is out of resources, some objects will not be rendered.");
                render_context->m_OutOfResources = 1;
            }
            return RESULT_OUT_OF_RESOURCES;
        }
        // Only the pointer is stored, so the object must stay alive and in place until the list is
        // cleared.
        render_context->m_RenderObjects.Push(render_object);
        return RESULT_OK;
    }

    Result ClearRenderObjects(RenderContext* render_context)
    {
        // Drops the pointers without touching the objects they refer to.
        render_context->m_RenderObjects.SetSize(0);
        ClearDebugRenderObjects(render_context);
        ClearTextContext(render_context->m_TextContext);
        return RESULT_OK;
    }

    // The material must be assigned beforehand, because its table turns the name into a location.
    // When all 16 slots hold other names, the value is dropped and an error logged.
    void EnableRenderObjectConstant(RenderObject* render_object, uint64_t name_hash, const tnVMath::Vector4& value)
    {
        TN_ASSERT(render_object);
        Material* material = render_object->m_Material;
        TN_ASSERT(material);
        int32_t* location = material->m_NameHashToLocation.Get(name_hash);
        // A name the material's program does not have is ignored silently, using up no slot.
        if (location == 0)
            return;

        for (uint32_t i = 0; i < MAX_CONSTANT_COUNT; ++i)
        {
            Constant& c = render_object->m_Constants[i];
            if (c.m_Location == -1 || c.m_NameHash == name_hash)
            {
                c.m_Value = value;
                c.m_NameHash = name_hash;
                c.m_Type = CONSTANT_TYPE_USER;
                // Copied from the current material, so the slot does not follow a later change of
                // m_Material.
                c.m_Location = *location;
                return;
            }
        }
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Out of per object constant slots, max %d, when setting constant '%s' '",
                     (int)MAX_CONSTANT_COUNT, tnHashReverseSafe64(name_hash));
    }

    uint32_t DisableRenderObjectConstant(RenderObject* render_object, uint64_t name_hash)
    {
        for (uint32_t i = 0; i < MAX_CONSTANT_COUNT; ++i)
        {
            Constant& c = render_object->m_Constants[i];
            // A freed slot keeps its old name hash, so the name alone could match a slot no longer
            // in use.
            if (c.m_Location != -1 && c.m_NameHash == name_hash)
            {
                c.m_Location = -1;
                return i;
            }
        }
        // One past the last valid index, 15, so it cannot be mistaken for a freed slot.
        return MAX_CONSTANT_COUNT;
    }

    void ClearRenderObjectConstants(RenderObject* render_object)
    {
        // Resetting the location is enough to free a slot; the stale name and value are
        // overwritten when it is next taken.
        for (uint32_t i = 0; i < MAX_CONSTANT_COUNT; ++i)
            render_object->m_Constants[i].m_Location = -1;
    }
}
