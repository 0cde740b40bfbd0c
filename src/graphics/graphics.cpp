// The adapter registry, the selection rule, the forwarders of the operation
// table (one per line of graphics_operations.h) and the small functions
// beside them.
#include "graphics/graphics.h"
#include "graphics/graphics_adapter.h"

#include <string.h>

#include <tnsdk/tlib/assert.h>

namespace tnGraphics
{
    // Adapters link themselves into a list, one of them is chosen once, and its operation table is
    // copied here for the rest of the run. Initialize or SelectGraphicsAdapter triggers that
    // choice. The forwarders generated at the end call straight through the table without checking
    // that it is installed, so one of those two calls has to come first.
    static GraphicsAdapter*             g_AdapterListHead = 0;
    static GraphicsAdapterFunctionTable g_Table;
    static bool                         g_TableInstalled = false;

    // Stops the build when an operation is added or removed without updating the count. Swapped
    // operations keep the size and go unnoticed here.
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

    // By default an upload covers a whole level, the base one; m_X and m_Y matter only with
    // m_SubUpdate.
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

    // Links the caller's record itself, so it must stay alive. Registering a record twice would
    // overwrite its m_Next and can close the list into a loop. The list head is
    // constant-initialised, so it is ready before any static initialiser registers.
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
            // With priorities 3, 1 (unsupported) and 2 (supported) in list order, the choice moves
            // from 3 to 2. On a tie the earlier entry stays, which is the one registered later.
            if (next->m_Priority < selected->m_Priority && next->m_IsSupportedCb())
                selected = next;
        }
        TN_ASSERT_MSG(selected, "selected");
        GraphicsAdapterFunctionTable table;
        memset(&table, 0, sizeof(table));
        // The callback gets a zeroed copy, so operations it leaves out stay null, which the
        // optional forwarders test for.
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

    // The result points into shader_desc and is valid only as long as that message is.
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
        // Indexed by attachment, so the order is fixed: attachment 2 gives
        // BUFFER_TYPE_STENCIL_BIT, which is 4. The assertion below guards the end of the table.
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

    // The forwarders.
#define TN_GRAPHICS_OP(name, ret, params, args) \
    ret name params { return g_Table.m_##name args; }
// Here the function name and the table entry differ, which lets several signatures share one
// entry.
#define TN_GRAPHICS_OP_OVERLOAD(entry, name, ret, params, args) \
    ret name params { return g_Table.m_##entry args; }
#define TN_GRAPHICS_OP_OPTIONAL(name, ret, params, args) \
    ret name params \
    { \
        TN_ASSERT_MSG(g_Table.m_##name, "not offered by this adapter"); \
        return g_Table.m_##name args; \
    }
// Expands to nothing because such an operation is written by hand, as Initialize is: it must
// install the table before calling through it.
#define TN_GRAPHICS_OP_NO_FORWARDER(name, ret, params, args)
#include "graphics/graphics_operations.h"
}
