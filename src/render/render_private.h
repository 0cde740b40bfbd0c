// Records and steps of the render subsystem that only its own files (and
// white-box tests) see: the render context, materials, the debug renderer.
#ifndef TN_RENDER_RENDER_PRIVATE_H
#define TN_RENDER_RENDER_PRIVATE_H

#include <stdint.h>
#include <tnsdk/tlib/array.h>
#include <tnsdk/tlib/hashtable.h>
#include "render/render.h"
#include "render/font_renderer_private.h"
#include "render/render_script_private.h"
#include "tlib/message.h"

namespace tnScript { struct ScriptWorld; }

namespace tnRender
{
    extern const char* LOG_DOMAIN;

    struct NamedConstantBuffer
    {
        tnHashTable64<tnVMath::Vector4> m_Constants;
    };

    struct MaterialConstant
    {
        Constant m_Constant;
        // Hashes of name.x, name.y, name.z, name.w; zero for a matrix.
        uint64_t m_ElementIds[4];
    };

    enum { SAMPLER_NO_LOCATION = 0xFFFFFF };

    struct Sampler
    {
        uint64_t                  m_NameHash;
        uint32_t                  m_Location : 24; // SAMPLER_NO_LOCATION until configured
        uint32_t                  m_Unit : 8;
        tnGraphics::TextureFilter m_MinFilter;
        tnGraphics::TextureFilter m_MagFilter;
        tnGraphics::TextureWrap   m_UWrap;
        tnGraphics::TextureWrap   m_VWrap;
    };

    struct Material
    {
        RenderContext*               m_RenderContext;
        tnGraphics::HProgram         m_Program;
        tnGraphics::HVertexProgram   m_VertexProgram;
        tnGraphics::HFragmentProgram m_FragmentProgram;
        tnHashTable64<int32_t>       m_NameHashToLocation;
        tnArray<MaterialConstant>    m_Constants;
        tnArray<Sampler>             m_Samplers; // slot n serves texture unit n
        uint32_t                     m_TagListKey;
        uint64_t                     m_UserData1;
        uint64_t                     m_UserData2;
        uint32_t                     m_VertexSpace;
    };

    struct DebugVertex
    {
        float m_Position[4];
        float m_Color[4];
    };

    enum DebugBuffer
    {
        DEBUG_BUFFER_TRIANGLES_3D = 0,
        DEBUG_BUFFER_LINES_3D     = 1,
        DEBUG_BUFFER_TRIANGLES_2D = 2,
        DEBUG_BUFFER_LINES_2D     = 3,
        DEBUG_BUFFER_COUNT        = 4,
    };

    struct DebugRenderer
    {
        struct PrimitiveBuffer
        {
            RenderObject m_RenderObject; // m_VertexCount is the buffer's count
            DebugVertex* m_ClientBuffer;
        };

        PrimitiveBuffer                m_Buffers[DEBUG_BUFFER_COUNT];
        Predicate                      m_3dPredicate;
        Predicate                      m_2dPredicate;
        RenderContext*                 m_RenderContext; // null: absent
        tnGraphics::HVertexBuffer      m_VertexBuffer;
        tnGraphics::HVertexDeclaration m_VertexDeclaration;
        tnGraphics::HVertexProgram     m_VertexProgram;
        tnGraphics::HFragmentProgram   m_FragmentProgram;
        Material*                      m_3dMaterial;
        Material*                      m_2dMaterial;
        uint32_t                       m_MaxVertexCount;
        uint32_t                       m_RenderBatchVersion;
    };

    struct RenderListDispatch
    {
        RenderListDispatchFn m_DispatchFn;
        void*                m_UserData;
    };

    enum { RENDER_LIST_RANGE_SKIPPED = 0x80000000u };

    struct RenderListRange
    {
        uint32_t m_TagListKey;
        uint32_t m_Start; // position in m_RenderListSortIndices
        uint32_t m_Count; // bits 0-30; RENDER_LIST_RANGE_SKIPPED by the current predicate
    };

    // The clip-space depth while the sort buffer is built, then the sort key.
    union RenderListSortValue
    {
        float    m_Depth;
        uint64_t m_SortKey;
    };

    // A key and the entry index it sorts, for the radix sorts of a draw.
    struct RenderListSortPair
    {
        uint64_t m_Key;
        uint32_t m_Index;
        uint32_t m_BatchKey; // all 32 bits, which the runs of a draw compare
    };

    struct RenderContext
    {
        tnGraphics::HTexture                 m_Textures[MAX_TEXTURE_COUNT];
        DebugRenderer                        m_DebugRenderer;
        TextContext                          m_TextContext;
        tnScript::Context*                   m_ScriptContext;
        RenderScriptContext                  m_RenderScriptContext;
        tnArray<RenderObject*>               m_RenderObjects;
        tnScript::ScriptWorld*               m_ScriptWorld;
        tnArray<RenderListEntry>             m_RenderList;
        tnArray<RenderListDispatch>          m_RenderListDispatch;
        tnArray<RenderListSortValue>         m_RenderListSortValues;
        tnArray<uint32_t>                    m_RenderListSortBuffer;
        tnArray<uint32_t>                    m_RenderListSortIndices;
        tnArray<RenderListRange>             m_RenderListRanges;
        // Scratch of both sorts, as large as the index list.
        tnArray<RenderListSortPair>          m_RenderListSortPairs;
        tnArray<RenderListSortPair>          m_RenderListSortScratch;
        tnHashTable32<MaterialTagList>       m_MaterialTagLists;
        FontMap*                             m_SystemFontMap;
        tnVMath::Matrix4                     m_View;
        tnVMath::Matrix4                     m_Projection;
        tnVMath::Matrix4                     m_ViewProj;
        tnGraphics::HContext                 m_GraphicsContext;
        Material*                            m_Material;
        tnMessage::SocketId                  m_Socket;
        uint32_t                             m_OutOfResources : 1;
        uint32_t                             m_StencilBufferCleared : 1;
    };

    // Steps of a draw.
    void SortRenderList(RenderContext* render_context);
    void RenderListMakeRanges(RenderContext* render_context, uint32_t begin, uint32_t end);
    // The keys of the entries the tags select, unsorted in m_RenderListSortPairs; their count.
    uint32_t MakeSortBuffer(RenderContext* render_context, uint32_t tag_count, const uint64_t* tags);

    void ApplyMaterialConstants(RenderContext* render_context, Material* material, const RenderObject* render_object);
    void ApplyMaterialSampler(RenderContext* render_context, Material* material, uint32_t unit, tnGraphics::HTexture texture);
    void ApplyStencilTest(RenderContext* render_context, const RenderObject* render_object);
    // The registered list, or null after logging the unknown key.
    const MaterialTagList* FindMaterialTagList(RenderContext* render_context, uint32_t tag_list_key);

    void InitializeDebugRenderer(RenderContext* render_context, uint32_t max_vertex_count, const void* vertex_program_data, uint32_t vertex_program_data_size,
                                 const void* fragment_program_data, uint32_t fragment_program_data_size);
    void FinalizeDebugRenderer(RenderContext* render_context);
    void FlushDebug(RenderContext* render_context, uint32_t order);
    void ClearDebugRenderObjects(RenderContext* render_context);
}

#endif
