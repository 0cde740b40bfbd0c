// Materials: a linked program with its constant and sampler uniforms, per-draw
// constant values, and the tag lists interned in the render context.
#include <stdio.h>
#include <string.h>
#include "render/render.h"
#include "render/render_private.h"
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"

namespace tnRender
{
    namespace
    {
        // Links a vertex and a fragment program into a material and reads the program's uniforms
        // into three tables: name hash to location, constants with their values, and samplers by
        // texture unit. Setters then find entries by name hash or unit and change values, constant
        // types and sampler settings without touching the graphics device. At draw time
        // ApplyMaterialConstants and ApplyMaterialSampler send that state, taking matrices from
        // the render context and the render object. Tag lists are held once in the render context
        // under a hash of their content, and a material keeps only the key.
        enum { MAX_UNIFORM_NAME_LENGTH = 128 };

        // Uniforms of these types get a MaterialConstant. A uniform that is neither this nor a
        // sampler is logged once in NewMaterial and then ignored.
        bool IsConstantType(tnGraphics::Type type)
        {
            return type == tnGraphics::TYPE_FLOAT_VEC4 || type == tnGraphics::TYPE_FLOAT_MAT4;
        }

        bool IsSamplerType(tnGraphics::Type type)
        {
            return type == tnGraphics::TYPE_SAMPLER_2D || type == tnGraphics::TYPE_SAMPLER_CUBE;
        }

        // Transpose of the affine inverse of m: inverse of the upper 3x3 by
        // cofactors, translation -(inverse * translation).
        tnVMath::Matrix4 NormalMatrix(const tnVMath::Matrix4& m)
        {
            // getElem takes the column first, so a_rc holds row r, column c.
            const float a00 = m.getElem(0, 0), a01 = m.getElem(1, 0), a02 = m.getElem(2, 0);
            const float a10 = m.getElem(0, 1), a11 = m.getElem(1, 1), a12 = m.getElem(2, 1);
            const float a20 = m.getElem(0, 2), a21 = m.getElem(1, 2), a22 = m.getElem(2, 2);
            // These three cofactors serve twice: they expand the determinant along row 0, and
            // divided by it they form column 0 of the inverse. The upper 3x3 must be invertible.
            // With scale (2, 1, 1), c00 is 1, det is 2 and i00 becomes 0.5, so a normal shrinks
            // along the axis that was stretched.
            const float c00 = a11 * a22 - a12 * a21;
            const float c01 = a12 * a20 - a10 * a22;
            const float c02 = a10 * a21 - a11 * a20;
            const float det = a00 * c00 + a01 * c01 + a02 * c02;
            const float inv_det = 1.0f / det;
            // i_rc: row r, column c of the inverse
            const float i00 = c00 * inv_det;
            const float i01 = (a02 * a21 - a01 * a22) * inv_det;
            const float i02 = (a01 * a12 - a02 * a11) * inv_det;
            const float i10 = c01 * inv_det;
            const float i11 = (a00 * a22 - a02 * a20) * inv_det;
            const float i12 = (a02 * a10 - a00 * a12) * inv_det;
            const float i20 = c02 * inv_det;
            const float i21 = (a01 * a20 - a00 * a21) * inv_det;
            const float i22 = (a00 * a11 - a01 * a10) * inv_det;
            const tnVMath::Vector3 t = m.getTranslation();
            // The transpose moves this translation into the bottom row, so it reaches only the w
            // of a transformed vector; x, y and z depend on the 3x3 part alone.
            const float t0 = -(i00 * t.getX() + i01 * t.getY() + i02 * t.getZ());
            const float t1 = -(i10 * t.getX() + i11 * t.getY() + i12 * t.getZ());
            const float t2 = -(i20 * t.getX() + i21 * t.getY() + i22 * t.getZ());
            // Column c of the transpose is row c of the inverse.
            return tnVMath::Matrix4(tnVMath::Vector4(i00, i01, i02, t0), tnVMath::Vector4(i10, i11, i12, t1),
                                    tnVMath::Vector4(i20, i21, i22, t2), tnVMath::Vector4(0.0f, 0.0f, 0.0f, 1.0f));
        }

        void SetMatrix(tnGraphics::HContext graphics_context, const tnVMath::Matrix4& matrix, int32_t location)
        {
            tnGraphics::SetConstantM4(graphics_context, &matrix[0], location);
        }
    }

    // Goes over the uniforms twice, first to count and size the tables, then to fill them. The
    // result is a material even when linking fails, so callers learn of the failure from
    // GetMaterialProgram returning 0.
    Material* NewMaterial(RenderContext* render_context, tnGraphics::HVertexProgram vertex_program, tnGraphics::HFragmentProgram fragment_program)
    {
        tnGraphics::HContext graphics_context = render_context->m_GraphicsContext;
        Material* material = new Material();
        material->m_RenderContext = render_context;
        material->m_VertexProgram = vertex_program;
        material->m_FragmentProgram = fragment_program;
        material->m_VertexSpace = VERTEX_SPACE_LOCAL;
        material->m_Program = tnGraphics::NewProgram(graphics_context, vertex_program, fragment_program);
        const tnGraphics::HProgram program = material->m_Program;
        // Without a program there are no uniforms to read; the material goes back with empty
        // tables, and lookups by name find nothing.
        if (program == 0)
            return material;

        const uint32_t uniform_count = tnGraphics::GetUniformCount(program);
        char name[MAX_UNIFORM_NAME_LENGTH];
        uint32_t constant_count = 0;
        uint32_t sampler_count = 0;
        for (uint32_t i = 0; i < uniform_count; ++i)
        {
            tnGraphics::Type type;
            tnGraphics::GetUniformName(program, i, name, sizeof(name), &type);
            if (IsConstantType(type))
                constant_count++;
            else if (IsSamplerType(type))
                sampler_count++;
            else
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Type for uniform %s is not supported (%d)", name, (int)type);
        }

        // The counts are an upper bound, since the second pass drops uniforms without a location.
        // The table's first size is twice its capacity: 3 constants and 1 sampler give (8, 4).
        if (constant_count + sampler_count > 0)
        {
            material->m_NameHashToLocation.SetCapacity(2 * (constant_count + sampler_count), constant_count + sampler_count);
            material->m_Constants.SetCapacity(constant_count);
        }
        material->m_Samplers.SetCapacity(sampler_count);
        // One slot per sampler uniform, its index being the texture unit. The slots are not tied
        // to uniform names yet: until SetMaterialSampler supplies a name and location,
        // ApplyMaterialSampler skips them.
        for (uint32_t i = 0; i < sampler_count; ++i)
        {
            Sampler sampler;
            sampler.m_NameHash = 0;
            sampler.m_Location = SAMPLER_NO_LOCATION;
            sampler.m_Unit = i;
            sampler.m_MinFilter = tnGraphics::TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST;
            sampler.m_MagFilter = tnGraphics::TEXTURE_FILTER_LINEAR;
            sampler.m_UWrap = tnGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
            sampler.m_VWrap = tnGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
            material->m_Samplers.Push(sampler);
        }

        for (uint32_t i = 0; i < uniform_count; ++i)
        {
            tnGraphics::Type type;
            const uint32_t name_str_length = tnGraphics::GetUniformName(program, i, name, sizeof(name), &type);
            // Must reject the same types as the counting pass, or the tables would receive more
            // entries than they were sized for.
            if (!IsConstantType(type) && !IsSamplerType(type))
                continue;
            const int32_t location = tnGraphics::GetUniformLocation(program, name);
            // A uniform without a location cannot be set, so it gets neither a table entry nor a
            // constant, and looking up its name gives the same -1.
            if (location == -1)
                continue;
            TN_ASSERT(name_str_length > 0);
            const uint64_t name_hash = tnHashString64(name);
            // Samplers are entered here too, because SetMaterialSampler resolves its name hash
            // through this table. Only constants go on to the steps below.
            material->m_NameHashToLocation.Put(name_hash, location);
            if (!IsConstantType(type))
                continue;

            MaterialConstant constant;
            constant.m_Constant = Constant(name_hash, location);
            // A mat4 keeps these zeros, as only vec4 uniforms get component names.
            memset(constant.m_ElementIds, 0, sizeof(constant.m_ElementIds));
            if (type == tnGraphics::TYPE_FLOAT_VEC4)
            {
                static const char* const suffixes[4] = {".x", ".y", ".z", ".w"};
                // The name takes at most 127 characters and the suffix two, so with the terminator
                // 130 bytes are needed. A uniform "tint" yields the hashes of "tint.x", "tint.y",
                // "tint.z" and "tint.w".
                char element[MAX_UNIFORM_NAME_LENGTH + 3];
                for (uint32_t e = 0; e < 4; ++e)
                {
                    snprintf(element, sizeof(element), "%s%s", name, suffixes[e]);
                    constant.m_ElementIds[e] = tnHashString64(element);
                }
            }
            material->m_Constants.Push(constant);
        }
        return material;
    }

    // Deletes the linked program but not the vertex and fragment programs it was made from. The
    // material's tag list stays in the render context, where other materials may share it.
    void DeleteMaterial(RenderContext* render_context, Material* material)
    {
        if (material->m_Program)
            tnGraphics::DeleteProgram(render_context->m_GraphicsContext, material->m_Program);
        delete material;
    }

    // Constant values, constant types and sampler settings belong to the replaced tables, so they
    // have to be set again afterwards. If the new programs fail to link, the material ends up with
    // program 0 and empty tables.
    void SetMaterialPrograms(Material* material, tnGraphics::HVertexProgram vertex_program, tnGraphics::HFragmentProgram fragment_program)
    {
        // A material linked from the new programs gives up its program and
        // uniform tables; tags, vertex space and user values stay.
        Material* linked = NewMaterial(material->m_RenderContext, vertex_program, fragment_program);
        // The old program is handed to the temporary material, so that deleting the temporary at
        // the end frees the old program and not the new one.
        const tnGraphics::HProgram program = material->m_Program;
        material->m_Program = linked->m_Program;
        linked->m_Program = program;
        material->m_VertexProgram = vertex_program;
        material->m_FragmentProgram = fragment_program;
        material->m_NameHashToLocation.Swap(linked->m_NameHashToLocation);
        material->m_Constants.Swap(linked->m_Constants);
        material->m_Samplers.Swap(linked->m_Samplers);
        DeleteMaterial(material->m_RenderContext, linked);
    }

    RenderContext* GetMaterialRenderContext(Material* material) { return material->m_RenderContext; }
    tnGraphics::HProgram GetMaterialProgram(Material* material) { return material->m_Program; }
    tnGraphics::HVertexProgram GetMaterialVertexProgram(Material* material) { return material->m_VertexProgram; }
    tnGraphics::HFragmentProgram GetMaterialFragmentProgram(Material* material) { return material->m_FragmentProgram; }
    uint64_t GetMaterialUserData1(Material* material) { return material->m_UserData1; }
    uint64_t GetMaterialUserData2(Material* material) { return material->m_UserData2; }
    void SetMaterialUserData1(Material* material, uint64_t user_data) { material->m_UserData1 = user_data; }
    void SetMaterialUserData2(Material* material, uint64_t user_data) { material->m_UserData2 = user_data; }
    VertexSpace GetMaterialVertexSpace(Material* material) { return (VertexSpace)material->m_VertexSpace; }
    void SetMaterialVertexSpace(Material* material, VertexSpace vertex_space) { material->m_VertexSpace = vertex_space; }
    uint32_t GetMaterialTagListKey(Material* material) { return material->m_TagListKey; }

    // Covers constants and samplers alike. An unknown name gives -1, which is distinct from the
    // valid location 0.
    int32_t GetMaterialConstantLocation(Material* material, uint64_t name_hash)
    {
        const int32_t* location = material->m_NameHashToLocation.Get(name_hash);
        return location ? *location : -1;
    }

    // Copies the whole constant: value, type and location. On a miss out_value is left untouched.
    bool GetMaterialProgramConstant(Material* material, uint64_t name_hash, Constant& out_value)
    {
        for (const MaterialConstant& c : material->m_Constants)
        {
            if (c.m_Constant.m_NameHash == name_hash)
            {
                out_value = c.m_Constant;
                return true;
            }
        }
        return false;
    }

    // Expects the hash of the whole constant's name, not of a component such as "tint.y";
    // GetMaterialProgramConstantInfo turns the latter into a constant id and an element index.
    bool GetMaterialProgramConstantElement(Material* material, uint64_t name_hash, uint32_t element, float& out_value)
    {
        TN_ASSERT(element < 4);
        for (const MaterialConstant& c : material->m_Constants)
        {
            if (c.m_Constant.m_NameHash == name_hash)
            {
                out_value = c.m_Constant.m_Value[element];
                return true;
            }
        }
        return false;
    }

    // Accepts the name of a constant or of one of its components. The hash of "tint" gives its own
    // id, the element id array and index ~0u; the hash of "tint.y" gives the id of "tint" and
    // index 1, and leaves out_element_ids unwritten. The array belongs to the material and is gone
    // once SetMaterialPrograms replaces the tables.
    bool GetMaterialProgramConstantInfo(Material* material, uint64_t name_hash, uint64_t& out_constant_id, uint64_t** out_element_ids, uint32_t& out_element_index)
    {
        // Set ahead of the search, so it also reads ~0u when nothing matches.
        out_element_index = ~0u;
        for (MaterialConstant& c : material->m_Constants)
        {
            if (c.m_Constant.m_NameHash == name_hash)
            {
                out_constant_id = c.m_Constant.m_NameHash;
                *out_element_ids = c.m_ElementIds;
                return true;
            }
            for (uint32_t e = 0; e < 4; ++e)
            {
                if (c.m_ElementIds[e] == name_hash)
                {
                    out_constant_id = c.m_Constant.m_NameHash;
                    out_element_index = e;
                    return true;
                }
            }
        }
        return false;
    }

    // Only stores the value, and an unknown name is ignored. The value reaches the program in
    // ApplyMaterialConstants, and only while the constant's type is CONSTANT_TYPE_USER.
    void SetMaterialProgramConstant(Material* material, uint64_t name_hash, const tnVMath::Vector4& value)
    {
        for (MaterialConstant& c : material->m_Constants)
        {
            if (c.m_Constant.m_NameHash == name_hash)
                c.m_Constant.m_Value = value;
        }
    }

    // The type selects where ApplyMaterialConstants takes the data from: the stored value, or a
    // matrix of the render context or render object.
    void SetMaterialProgramConstantType(Material* material, uint64_t name_hash, ConstantType type)
    {
        for (MaterialConstant& c : material->m_Constants)
        {
            if (c.m_Constant.m_NameHash == name_hash)
            {
                c.m_Constant.m_Type = type;
                return;
            }
        }
    }

    // Binds a sampler uniform to a texture unit. The unit must be below the number of sampler
    // uniforms, and hash 0 is refused because it marks a slot without a name.
    void SetMaterialSampler(Material* material, uint64_t name_hash, uint32_t unit, tnGraphics::TextureWrap u_wrap, tnGraphics::TextureWrap v_wrap,
                            tnGraphics::TextureFilter min_filter, tnGraphics::TextureFilter mag_filter)
    {
        if (unit >= material->m_Samplers.Size() || name_hash == 0)
            return;
        const int32_t* location = material->m_NameHashToLocation.Get(name_hash);
        // This tests the pointer, not the location: null means an unknown name, while a stored
        // location of 0 is valid. Returning here leaves the slot's earlier settings intact.
        if (location == 0)
            return;
        Sampler& sampler = material->m_Samplers[unit];
        sampler.m_NameHash = name_hash;
        sampler.m_Location = (uint32_t)*location;
        sampler.m_Unit = unit;
        sampler.m_UWrap = u_wrap;
        sampler.m_VWrap = v_wrap;
        sampler.m_MinFilter = min_filter;
        sampler.m_MagFilter = mag_filter;
    }

    // Materials given the same tags in the same order share one list. The order counts twice: the
    // hash runs over the raw bytes, and MatchMaterialTags walks the tags in sequence.
    void SetMaterialTags(Material* material, uint32_t tag_count, const uint64_t* tags)
    {
        RenderContext* render_context = material->m_RenderContext;
        const uint32_t key = tnHashBuffer32(tags, tag_count * sizeof(uint64_t));
        tnHashTable32<MaterialTagList>& lists = render_context->m_MaterialTagLists;
        if (lists.Get(key) == 0)
        {
            // The list has a fixed array of tags, so a larger count would write past its end.
            TN_ASSERT(tag_count <= tnRender::MAX_MATERIAL_TAG_COUNT);
            MaterialTagList list;
            list.m_Count = tag_count;
            if (tag_count)
                memcpy(list.m_Tags, tags, tag_count * sizeof(uint64_t));
            // Grows by 8 lists at a time and keeps the first size at twice the capacity: from 8
            // lists it goes to (32, 16).
            if (lists.Full())
                lists.SetCapacity(2 * lists.Capacity() + 16, lists.Capacity() + 8);
            lists.Put(key, list);
        }
        material->m_TagListKey = key;
    }

    void ClearMaterialTags(Material* material)
    {
        // Drops only the material's key. The list itself stays in the render context for other
        // materials that use it.
        material->m_TagListKey = 0;
    }

    // The result points into the render context's table, so it should not be held across
    // SetMaterialTags, which may grow that table. An unknown key is logged and gives null.
    const MaterialTagList* FindMaterialTagList(RenderContext* render_context, uint32_t tag_list_key)
    {
        const MaterialTagList* list = render_context->m_MaterialTagLists.Get(tag_list_key);
        if (list == 0)
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Failed to get material tag list with hash 0x%08x", tag_list_key);
        return list;
    }

    // Gives the caller a copy that later changes to the table do not affect. For an unknown key
    // only the count is written, as 0, and the tag array keeps its old content.
    void GetMaterialTagList(RenderContext* render_context, uint32_t tag_list_key, MaterialTagList* list)
    {
        const MaterialTagList* found = FindMaterialTagList(render_context, tag_list_key);
        if (found)
            *list = *found;
        else
            list->m_Count = 0;
    }

    // True when all the wanted tags occur in the material's list in the same relative order, with
    // gaps allowed. For material tags {1, 2, 3}, {1, 3} matches by skipping 2, but {3, 1} fails:
    // finding 3 moves the cursor to the end, and 1 lies behind it.
    bool MatchMaterialTags(uint32_t material_tag_count, const uint64_t* material_tags, uint32_t tag_count, const uint64_t* tags)
    {
        uint32_t cursor = 0;
        for (uint32_t i = 0; i < tag_count; ++i)
        {
            while (cursor < material_tag_count && material_tags[cursor] != tags[i])
                ++cursor;
            if (cursor == material_tag_count)
                return false;
            // Steps past the matched tag, so a tag wanted twice must also occur twice in the
            // material.
            ++cursor;
        }
        // An empty request matches nothing, not everything.
        return tag_count > 0;
    }

    // Sends each constant of the material according to its type. The world, texture, normal and
    // combined world types read render_object, so it must be valid for a material that uses them.
    void ApplyMaterialConstants(RenderContext* render_context, Material* material, const RenderObject* render_object)
    {
        tnGraphics::HContext graphics_context = render_context->m_GraphicsContext;
        for (const MaterialConstant& mc : material->m_Constants)
        {
            const Constant& c = mc.m_Constant;
            switch (c.m_Type)
            {
            case CONSTANT_TYPE_USER:
                tnGraphics::SetConstantV4(graphics_context, &c.m_Value, c.m_Location);
                break;
            case CONSTANT_TYPE_VIEWPROJ:
                SetMatrix(graphics_context, render_context->m_ViewProj, c.m_Location);
                break;
            case CONSTANT_TYPE_WORLD:
                SetMatrix(graphics_context, render_object->m_WorldTransform, c.m_Location);
                break;
            case CONSTANT_TYPE_TEXTURE:
                SetMatrix(graphics_context, render_object->m_TextureTransform, c.m_Location);
                break;
            case CONSTANT_TYPE_VIEW:
                SetMatrix(graphics_context, render_context->m_View, c.m_Location);
                break;
            case CONSTANT_TYPE_PROJECTION:
                SetMatrix(graphics_context, render_context->m_Projection, c.m_Location);
                break;
            case CONSTANT_TYPE_NORMAL:
                // Normals need the inverse transpose to stay perpendicular to surfaces under
                // uneven scale. It is computed anew on each call, since it depends on the object's
                // world transform.
                SetMatrix(graphics_context, NormalMatrix(render_context->m_View * render_object->m_WorldTransform), c.m_Location);
                break;
            case CONSTANT_TYPE_WORLDVIEW:
                SetMatrix(graphics_context, render_context->m_View * render_object->m_WorldTransform, c.m_Location);
                break;
            case CONSTANT_TYPE_WORLDVIEWPROJ:
                // Matrices apply from right to left: the world transform first, then the context's
                // combined view and projection.
                SetMatrix(graphics_context, render_context->m_ViewProj * render_object->m_WorldTransform, c.m_Location);
                break;
            default:
                break;
            }
        }
    }

    // Does nothing for a unit beyond the program's samplers or one that SetMaterialSampler has not
    // set up, so callers may offer more textures than the material uses.
    void ApplyMaterialSampler(RenderContext* render_context, Material* material, uint32_t unit, tnGraphics::HTexture texture)
    {
        if (unit >= material->m_Samplers.Size())
            return;
        const Sampler& sampler = material->m_Samplers[unit];
        if (sampler.m_Location == SAMPLER_NO_LOCATION)
            return;
        tnGraphics::SetSampler(render_context->m_GraphicsContext, sampler.m_Location, sampler.m_Unit);
        // One default filter is enough to skip the whole call, so the wrap modes are not applied
        // either and the texture keeps its own parameters.
        if (sampler.m_MinFilter != tnGraphics::TEXTURE_FILTER_DEFAULT && sampler.m_MagFilter != tnGraphics::TEXTURE_FILTER_DEFAULT)
            tnGraphics::SetTextureParams(texture, sampler.m_MinFilter, sampler.m_MagFilter, sampler.m_UWrap, sampler.m_VWrap);
    }
}
