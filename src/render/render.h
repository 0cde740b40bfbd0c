// The render subsystem: the render context and its render objects, the render
// list that components fill each frame and the render script's draws sort and
// dispatch, materials with tags and shader constants, predicates and named
// constant buffers, render commands and the debug renderer.
#ifndef TN_RENDER_RENDER_H
#define TN_RENDER_RENDER_H

#include <stdint.h>
#include "graphics/graphics.h"
#include "tlib/math/vmath.h"

namespace tnScript { struct Context; }

namespace tnRender
{
    enum Result
    {
        RESULT_OK                = 0,
        RESULT_INVALID_CONTEXT   = -1,
        RESULT_OUT_OF_RESOURCES  = -2,
        RESULT_INVALID_PARAMETER = -4,
    };

    enum
    {
        MAX_TEXTURE_COUNT       = 8,  // texture units of a render object and of the context
        MAX_CONSTANT_COUNT      = 16, // per-object constant slots
        MAX_MATERIAL_TAG_COUNT  = 32,
        MAX_PREDICATE_TAG_COUNT = 32,
    };

    struct RenderContext;
    struct Material;
    struct FontMap;

    // ---- render context and render objects

    struct RenderContextParams
    {
        RenderContextParams();

        tnScript::Context* m_ScriptContext;
        FontMap*           m_SystemFontMap;
        // The debug renderer's programs, each a shader_desc in protobuf encoding.
        const void*        m_VertexShaderDesc;
        const void*        m_FragmentShaderDesc;
        uint32_t           m_MaxRenderObjects;       // capacity of a draw's list of render objects
        uint32_t           m_VertexShaderDescSize;   // bytes
        uint32_t           m_FragmentShaderDescSize; // bytes
        uint32_t           m_MaxCharacters;          // text renderer capacity
        uint32_t           m_CommandBufferSize;      // commands per render-script update, 1024
        uint32_t           m_MaxDebugVertexCount;    // per debug primitive buffer
    };

    enum ConstantType
    {
        CONSTANT_TYPE_USER          = 0,
        CONSTANT_TYPE_VIEWPROJ      = 1,
        CONSTANT_TYPE_WORLD         = 2,
        CONSTANT_TYPE_TEXTURE       = 3,
        CONSTANT_TYPE_VIEW          = 4,
        CONSTANT_TYPE_PROJECTION    = 5,
        CONSTANT_TYPE_NORMAL        = 6,
        CONSTANT_TYPE_WORLDVIEW     = 7,
        CONSTANT_TYPE_WORLDVIEWPROJ = 8,
    };

    struct Constant
    {
        Constant();
        Constant(uint64_t name_hash, int32_t location);

        tnVMath::Vector4 m_Value;    // for matrix types only the type matters
        uint64_t         m_NameHash;
        uint32_t         m_Type;     // ConstantType
        int32_t          m_Location; // -1: the slot is free
    };

    struct StencilTestParams
    {
        StencilTestParams();
        // Both faces compare ALWAYS and keep, masks 0xFF, colour writes on.
        void Init();

        struct FaceParams
        {
            tnGraphics::CompareFunc m_Func;
            tnGraphics::StencilOp   m_OpSFail;
            tnGraphics::StencilOp   m_OpDPFail;
            tnGraphics::StencilOp   m_OpDPPass;
        };

        FaceParams m_FrontFace;
        FaceParams m_BackFace;
        uint8_t    m_Ref;
        uint8_t    m_RefMask;
        uint8_t    m_BufferMask;
        uint8_t    m_ColorBufferMask : 4; // red bit 3, green bit 2, blue bit 1, alpha bit 0
        uint8_t    m_ClearBuffer : 1;
        uint8_t    m_SeparateFaceStates : 1;
    };

    // A draw record filled by its owner; the context keeps pointers to it for one draw.
    struct RenderObject
    {
        // Every field zero (stencil params included), both transforms identity,
        // every constant slot free.
        RenderObject();
        void Init();

        Constant                       m_Constants[MAX_CONSTANT_COUNT];
        tnVMath::Matrix4               m_WorldTransform;
        tnVMath::Matrix4               m_TextureTransform;
        tnGraphics::HVertexBuffer      m_VertexBuffer;
        tnGraphics::HVertexDeclaration m_VertexDeclaration;
        tnGraphics::HIndexBuffer       m_IndexBuffer; // 0: non-indexed draw
        Material*                      m_Material;
        tnGraphics::HTexture           m_Textures[MAX_TEXTURE_COUNT];
        tnGraphics::PrimitiveType      m_PrimitiveType;
        tnGraphics::Type               m_IndexType;
        tnGraphics::BlendFactor        m_SourceBlendFactor;
        tnGraphics::BlendFactor        m_DestinationBlendFactor;
        tnGraphics::FaceWinding        m_FaceWinding;
        StencilTestParams              m_StencilTestParams;
        // With an index buffer: byte offset of the first index.
        uint32_t                       m_VertexStart;
        // Vertex count, or index count when indexed; 0 skips the object.
        uint32_t                       m_VertexCount;
        uint8_t                        m_SetBlendFactors : 1;
        uint8_t                        m_SetStencilTest : 1;
        uint8_t                        m_SetFaceWinding : 1;
    };

    RenderContext*         NewRenderContext(tnGraphics::HContext graphics_context, const RenderContextParams& params);
    Result                 DeleteRenderContext(RenderContext* render_context);
    tnGraphics::HContext   GetGraphicsContext(RenderContext* render_context);
    tnScript::Context*     GetScriptContext(RenderContext* render_context);
    void                   SetSystemFontMap(RenderContext* render_context, FontMap* font_map);

    void                   SetViewMatrix(RenderContext* render_context, const tnVMath::Matrix4& view);
    void                   SetProjectionMatrix(RenderContext* render_context, const tnVMath::Matrix4& projection);
    const tnVMath::Matrix4& GetViewProjectionMatrix(RenderContext* render_context);

    Result   AddToRender(RenderContext* render_context, RenderObject* render_object);
    // End of frame: empties the draw list and clears the debug primitives.
    Result   ClearRenderObjects(RenderContext* render_context);

    void     EnableRenderObjectConstant(RenderObject* render_object, uint64_t name_hash, const tnVMath::Vector4& value);
    // The freed slot's index; MAX_CONSTANT_COUNT when no slot holds the name.
    uint32_t DisableRenderObjectConstant(RenderObject* render_object, uint64_t name_hash);
    void     ClearRenderObjectConstants(RenderObject* render_object);

    // tnHash64 of "texture_size_recip".
    extern const uint64_t TEXTURE_SIZE_RECIP;

    // ---- predicates and named constant buffers

    struct Predicate
    {
        uint64_t m_Tags[MAX_PREDICATE_TAG_COUNT]; // ascending; repeats kept
        uint32_t m_TagCount;
    };

    struct NamedConstantBuffer;

    Predicate* NewPredicate();
    // RESULT_OUT_OF_RESOURCES with 32 tags already present.
    Result     AddPredicateTag(Predicate* predicate, uint64_t tag);
    void       DeletePredicate(Predicate* predicate);

    NamedConstantBuffer* NewNamedConstantBuffer();
    void                 DeleteNamedConstantBuffer(NamedConstantBuffer* buffer);
    void                 SetNamedConstant(NamedConstantBuffer* buffer, const char* name, const tnVMath::Vector4& value);
    bool                 GetNamedConstant(NamedConstantBuffer* buffer, const char* name, tnVMath::Vector4& value);

    // ---- materials

    enum VertexSpace
    {
        VERTEX_SPACE_WORLD = 0,
        VERTEX_SPACE_LOCAL = 1,
    };

    struct MaterialTagList
    {
        uint32_t m_Count;
        uint64_t m_Tags[MAX_MATERIAL_TAG_COUNT];
    };

    Material*                  NewMaterial(RenderContext* render_context, tnGraphics::HVertexProgram vertex_program, tnGraphics::HFragmentProgram fragment_program);
    void                       DeleteMaterial(RenderContext* render_context, Material* material);
    // Links the material from other programs; its constants and samplers start anew.
    void                       SetMaterialPrograms(Material* material, tnGraphics::HVertexProgram vertex_program, tnGraphics::HFragmentProgram fragment_program);

    RenderContext*             GetMaterialRenderContext(Material* material);
    tnGraphics::HProgram       GetMaterialProgram(Material* material);
    tnGraphics::HVertexProgram GetMaterialVertexProgram(Material* material);
    tnGraphics::HFragmentProgram GetMaterialFragmentProgram(Material* material);
    uint64_t                   GetMaterialUserData1(Material* material);
    uint64_t                   GetMaterialUserData2(Material* material);
    void                       SetMaterialUserData1(Material* material, uint64_t user_data);
    void                       SetMaterialUserData2(Material* material, uint64_t user_data);
    VertexSpace                GetMaterialVertexSpace(Material* material);
    void                       SetMaterialVertexSpace(Material* material, VertexSpace vertex_space);
    uint32_t                   GetMaterialTagListKey(Material* material);

    // -1 when the program has no such constant or sampler.
    int32_t GetMaterialConstantLocation(Material* material, uint64_t name_hash);
    bool    GetMaterialProgramConstant(Material* material, uint64_t name_hash, Constant& out_value);
    bool    GetMaterialProgramConstantElement(Material* material, uint64_t name_hash, uint32_t element, float& out_value);
    // A constant's name: its id and its four element ids, element index -1;
    // one of its element ids ("tint.y"): its id and that element's index.
    bool    GetMaterialProgramConstantInfo(Material* material, uint64_t name_hash, uint64_t& out_constant_id, uint64_t** out_element_ids, uint32_t& out_element_index);
    void    SetMaterialProgramConstant(Material* material, uint64_t name_hash, const tnVMath::Vector4& value);
    void    SetMaterialProgramConstantType(Material* material, uint64_t name_hash, ConstantType type);
    // A min or mag filter of 0 (default) leaves the texture's own sampling in force.
    void    SetMaterialSampler(Material* material, uint64_t name_hash, uint32_t unit, tnGraphics::TextureWrap u_wrap, tnGraphics::TextureWrap v_wrap,
                               tnGraphics::TextureFilter min_filter, tnGraphics::TextureFilter mag_filter);
    // The tags must be sorted ascending, at most MAX_MATERIAL_TAG_COUNT.
    void    SetMaterialTags(Material* material, uint32_t tag_count, const uint64_t* tags);
    void    ClearMaterialTags(Material* material);
    // An unknown key logs an error and yields an empty list.
    void    GetMaterialTagList(RenderContext* render_context, uint32_t tag_list_key, MaterialTagList* list);
    // True when the predicate has tags and every one is among the material's (both sorted).
    bool    MatchMaterialTags(uint32_t material_tag_count, const uint64_t* material_tags, uint32_t tag_count, const uint64_t* tags);

    // ---- render list

    enum RenderOrder
    {
        RENDER_ORDER_BEFORE_WORLD = 0,
        RENDER_ORDER_WORLD        = 1,
        RENDER_ORDER_AFTER_WORLD  = 2,
    };

    enum RenderListOperation
    {
        RENDER_LIST_OPERATION_BEGIN = 0,
        RENDER_LIST_OPERATION_BATCH = 1,
        RENDER_LIST_OPERATION_END   = 2,
    };

    enum { RENDER_LIST_NO_DISPATCH = 255 };

    // Filled by the submitter; a new entry is not initialised.
    struct RenderListEntry
    {
        tnVMath::Point3 m_WorldPosition; // depth sorting of RENDER_ORDER_WORLD entries
        uint32_t        m_Order;         // low 24 bits; ignored for RENDER_ORDER_WORLD
        uint32_t        m_BatchKey;
        uint32_t        m_TagListKey;
        uint64_t        m_UserData;
        uint32_t        m_MinorOrder : 4;
        uint32_t        m_MajorOrder : 2; // RenderOrder
        uint32_t        m_Dispatch : 8;
    };

    struct RenderListDispatchParams
    {
        RenderContext*       m_Context;
        void*                m_UserData;
        RenderListOperation  m_Operation;
        // BATCH only (null otherwise): the entries named by the indices [m_Begin, m_End).
        RenderListEntry*     m_Buf;
        uint32_t*            m_Begin;
        uint32_t*            m_End;
    };

    typedef void (*RenderListDispatchFn)(const RenderListDispatchParams& params);

    void             RenderListBegin(RenderContext* render_context);
    // A later allocation may move the entries: fill and submit first.
    RenderListEntry* RenderListAlloc(RenderContext* render_context, uint32_t entries);
    // RENDER_LIST_NO_DISPATCH when 255 dispatches exist already.
    uint8_t          RenderListMakeDispatch(RenderContext* render_context, RenderListDispatchFn fn, void* user_data);
    void             RenderListSubmit(RenderContext* render_context, RenderListEntry* begin, RenderListEntry* end);
    void             RenderListEnd(RenderContext* render_context);

    // One draw: sorts and dispatches the entries whose material tags match.
    Result DrawRenderList(RenderContext* render_context, Predicate* predicate, NamedConstantBuffer* constant_buffer);
    // Draws the render objects added since the last dispatch.
    Result Draw(RenderContext* render_context, Predicate* predicate, NamedConstantBuffer* constant_buffer);

    // ---- render commands

    enum CommandType
    {
        COMMAND_TYPE_ENABLE_STATE        = 0,
        COMMAND_TYPE_DISABLE_STATE       = 1,
        COMMAND_TYPE_ENABLE_TEXTURE      = 2,
        COMMAND_TYPE_DISABLE_TEXTURE     = 3,
        COMMAND_TYPE_SET_RENDER_TARGET   = 4,
        COMMAND_TYPE_CLEAR               = 5,
        COMMAND_TYPE_SET_VIEWPORT        = 6,
        COMMAND_TYPE_SET_VIEW            = 7,
        COMMAND_TYPE_SET_PROJECTION      = 8,
        COMMAND_TYPE_SET_BLEND_FUNC      = 9,
        COMMAND_TYPE_SET_COLOR_MASK      = 10,
        COMMAND_TYPE_SET_DEPTH_MASK      = 11,
        COMMAND_TYPE_SET_DEPTH_FUNC      = 12,
        COMMAND_TYPE_SET_STENCIL_MASK    = 13,
        COMMAND_TYPE_SET_STENCIL_FUNC    = 14,
        COMMAND_TYPE_SET_STENCIL_OP      = 15,
        COMMAND_TYPE_SET_CULL_FACE       = 16,
        COMMAND_TYPE_SET_POLYGON_OFFSET  = 17,
        COMMAND_TYPE_DRAW                = 18,
        COMMAND_TYPE_DRAW_DEBUG3D        = 19,
        COMMAND_TYPE_DRAW_DEBUG2D        = 20,
        COMMAND_TYPE_ENABLE_MATERIAL     = 21,
        COMMAND_TYPE_DISABLE_MATERIAL    = 22,
    };

    // Operands hold values in their low bits; floats as their 32 bits; the
    // matrices of SET_VIEW and SET_PROJECTION as a pointer to a new'ed Matrix4
    // that ParseCommands deletes.
    struct Command
    {
        Command(CommandType type);
        Command(CommandType type, uint64_t op0);
        Command(CommandType type, uint64_t op0, uint64_t op1);
        Command(CommandType type, uint64_t op0, uint64_t op1, uint64_t op2);
        Command(CommandType type, uint64_t op0, uint64_t op1, uint64_t op2, uint64_t op3);

        uint32_t m_Type; // CommandType
        uint64_t m_Operands[4];
    };

    void ParseCommands(RenderContext* render_context, const Command* commands, uint32_t command_count);

    // ---- debug renderer (every add does nothing without the debug programs)

    void   Triangle3d(RenderContext* render_context, const tnVMath::Point3 points[3], const tnVMath::Vector4& color);
    void   Line3D(RenderContext* render_context, const tnVMath::Point3& start, const tnVMath::Point3& end, const tnVMath::Vector4& start_color, const tnVMath::Vector4& end_color);
    void   Square2d(RenderContext* render_context, float x0, float y0, float x1, float y1, const tnVMath::Vector4& color);
    void   Line2D(RenderContext* render_context, float x0, float y0, float x1, float y1, const tnVMath::Vector4& color0, const tnVMath::Vector4& color1);
    // RESULT_INVALID_CONTEXT without a debug renderer.
    Result DrawDebug3d(RenderContext* render_context);
    Result DrawDebug2d(RenderContext* render_context);
}

#endif
